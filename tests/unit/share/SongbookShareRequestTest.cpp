/*
 * Checks the rules for a song share request as plain functions, with no window, network or files.
 * acceptSongbookShareRequest judges the sender and the message and returns the values to use,
 * songbookAudioRequest turns those into a bounded fetch, and verifiedSongbookAudio compares the
 * answer with what was declared. The tables start from one valid request and change one thing per
 * row, so a wrong result points to a single rule.
 */
#include <gtest/gtest.h>

#include "share/SongbookShareRequest.h"
#include "support/Sha256.h"

namespace lirano {
namespace {

const std::string kId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kAudioPath = "/api/songbook/exports/" + kId + "/audio";
// Digest of the five bytes "audio", which match the size of 5 declared in body().
const std::string kDigest = Sha256::hexOf("audio");

// The default port equals that of page(), because frame and page must share an origin to be
// accepted.
FrameInfo mainFrame(int port = 5173) { return FrameInfo{true, SecurityOrigin{"http", "127.0.0.1", port}}; }
std::optional<Url> page(const std::string& text = "http://127.0.0.1:5173/songbook?tab=share") { return Url::parse(text); }

// The valid request that the other tests vary. All six fields are needed for it to match the
// accepted form.
Json body() {
    return Json{{"op", "share"},  {"url", kAudioPath}, {"name", "Song.mp3"},
                {"bytes", 5},     {"sha256", kDigest}, {"notice", "CC BY 4.0"}};
}
// Works on a fresh copy, replacing the field if it exists, so rows cannot affect each other.
Json with(const char* key, Json value) {
    Json b = body();
    b[key] = std::move(value);
    return b;
}
// Removes the field altogether, which is a different case from a field with the wrong type.
Json without(const char* key) {
    Json b = body();
    b.erase(key);
    return b;
}

TEST(SongbookShareRequest, AcceptsARelativeAddressOnThePageOrigin) {
    auto accepted = acceptSongbookShareRequest(false, mainFrame(), page(), body());
    ASSERT_TRUE(accepted) << accepted.error().description;
    // The relative address is resolved against the page's origin; the page's own path /songbook
    // and its query leave no trace.
    EXPECT_EQ(accepted->target.text(), "http://127.0.0.1:5173" + kAudioPath);
    EXPECT_EQ(accepted->name, "Song.mp3");
    EXPECT_EQ(accepted->bytes, 5);
    EXPECT_EQ(accepted->sha256, kDigest);
    EXPECT_EQ(accepted->notice, "CC BY 4.0");

    // An absolute address is accepted too, as long as it names the same origin.
    auto absolute = acceptSongbookShareRequest(false, mainFrame(), page(), with("url", "http://127.0.0.1:5173" + kAudioPath));
    EXPECT_TRUE(absolute);
}

TEST(SongbookShareRequest, RefusesEveryWrongSenderOrShape) {
    // Exactly the longest accepted notice, 32768 bytes; one row below adds a single byte to cross
    // the limit.
    const std::string notice32k(32768, 'n');
    // The first four values after the label are the arguments of the call in order. An empty page
    // stands for a window without an address.
    struct Case {
        const char* label;
        bool busy;
        FrameInfo frame;
        std::optional<Url> page;
        Json body;
        bool accepted;
    };
    // A page without a port counts as port 80, so a frame on 80 matches while a frame with port 0
    // does not. A name may have 160 characters: 156 + 4 for ".mp3" passes, 157 + 4 fails. The name
    // with a NUL is built with its length, 2 + 1 + 2 + 4 = 9, because a plain literal would end at
    // the NUL. An extension in upper case is accepted, but the id and the digest must be in lower
    // case.
    const Case cases[] = {
        {"busy", true, mainFrame(), page(), body(), false},
        {"subframe", false, FrameInfo{false, mainFrame().securityOrigin}, page(), body(), false},
        {"no page", false, mainFrame(), std::nullopt, body(), false},
        {"page on localhost", false, mainFrame(), page("http://localhost:5173/"), body(), false},
        {"page over https", false, mainFrame(), page("https://127.0.0.1:5173/"), body(), false},
        {"frame on another port", false, mainFrame(5174), page(), body(), false},
        {"frame on another host", false, FrameInfo{true, {"http", "localhost", 5173}}, page(), body(), false},
        {"opaque frame", false, FrameInfo{true, {"", "", 0}}, page(), body(), false},
        {"page without port, frame without port", false, mainFrame(0), page("http://127.0.0.1/"),
         with("url", kAudioPath), false},
        {"page without port, frame on 80", false, mainFrame(80), page("http://127.0.0.1/"), with("url", kAudioPath), true},
        {"not a dictionary", false, mainFrame(), page(), Json::array({body()}), false},
        {"other op", false, mainFrame(), page(), with("op", "download"), false},
        {"op missing", false, mainFrame(), page(), without("op"), false},
        {"url missing", false, mainFrame(), page(), without("url"), false},
        {"url as number", false, mainFrame(), page(), with("url", 5), false},
        {"query", false, mainFrame(), page(), with("url", kAudioPath + "?x=1"), false},
        {"empty query", false, mainFrame(), page(), with("url", kAudioPath + "?"), false},
        {"fragment", false, mainFrame(), page(), with("url", kAudioPath + "#a"), false},
        {"upper-case id", false, mainFrame(), page(), with("url", "/api/songbook/exports/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/audio"), false},
        {"short id", false, mainFrame(), page(), with("url", "/api/songbook/exports/0a1b/audio"), false},
        {"other origin", false, mainFrame(), page(), with("url", "http://127.0.0.1:9999" + kAudioPath), false},
        {"other host", false, mainFrame(), page(), with("url", "http://localhost:5173" + kAudioPath), false},
        {"user in address", false, mainFrame(), page(), with("url", "http://me:pw@127.0.0.1:5173" + kAudioPath), false},
        {"scheme-relative elsewhere", false, mainFrame(), page(), with("url", "//example.com" + kAudioPath), false},
        {"dot segments out of the path", false, mainFrame(), page(), with("url", kAudioPath + "/../../../../etc/passwd"), false},
        {"name with upper-case extension", false, mainFrame(), page(), with("name", "song.MP3"), true},
        {"wav", false, mainFrame(), page(), with("name", "take.wav"), true},
        {"name with folder", false, mainFrame(), page(), with("name", "dir/song.mp3"), false},
        {"parent folder", false, mainFrame(), page(), with("name", "../song.mp3"), false},
        {"absolute name", false, mainFrame(), page(), with("name", "/tmp/song.mp3"), false},
        {"trailing slash", false, mainFrame(), page(), with("name", "song.mp3/"), false},
        {"dot dot", false, mainFrame(), page(), with("name", ".."), false},
        {"flac", false, mainFrame(), page(), with("name", "song.flac"), false},
        {"the licence file's name", false, mainFrame(), page(), with("name", "SOURCE-LICENSE.txt"), false},
        {"160 characters", false, mainFrame(), page(), with("name", std::string(156, 's') + ".mp3"), true},
        {"161 characters", false, mainFrame(), page(), with("name", std::string(157, 's') + ".mp3"), false},
        {"non-UTF-8 name", false, mainFrame(), page(), with("name", "so\xc3ng.mp3"), false},
        {"NUL in name", false, mainFrame(), page(), with("name", std::string("so\0ng.mp3", 9)), false},
        {"bytes 0", false, mainFrame(), page(), with("bytes", 0), false},
        {"bytes 200 MiB", false, mainFrame(), page(), with("bytes", 209715200), true},
        {"bytes 200 MiB + 1", false, mainFrame(), page(), with("bytes", 209715201), false},
        {"fractional bytes", false, mainFrame(), page(), with("bytes", 4.5), false},
        {"bytes as text", false, mainFrame(), page(), with("bytes", "5"), false},
        {"upper-case digest", false, mainFrame(), page(), with("sha256", std::string(64, 'A')), false},
        {"short digest", false, mainFrame(), page(), with("sha256", std::string(63, 'a')), false},
        {"notice missing", false, mainFrame(), page(), without("notice"), false},
        {"notice of 32768 bytes", false, mainFrame(), page(), with("notice", notice32k), true},
        {"notice of 32769 bytes", false, mainFrame(), page(), with("notice", notice32k + "n"), false},
        {"notice as number", false, mainFrame(), page(), with("notice", 1), false},
    };
    for (const auto& c : cases) {
        auto outcome = acceptSongbookShareRequest(c.busy, c.frame, c.page, c.body);
        // The label is printed on failure, as the loop would otherwise not show which row broke.
        EXPECT_EQ(outcome.has_value(), c.accepted) << c.label;
        if (!outcome) {
            // Each refused row must give the same text, so the sender does not learn which rule it
            // broke.
            EXPECT_EQ(outcome.error().description, kSongbookRefusedText) << c.label;
        }
    }
}

TEST(SongbookShareRequest, FetchIsCappedAndVerifiedAgainstTheDeclaration) {
    // Dereferenced directly because this is the valid request; if it were refused, the test above
    // would fail too.
    auto request = *acceptSongbookShareRequest(false, mainFrame(), page(), body());
    const HttpRequest http = songbookAudioRequest(request);
    // The fetch uses the resolved address, not the relative text from the message.
    EXPECT_EQ(http.url, request.target.text());
    EXPECT_FALSE(http.followRedirects);
    // The limit is the declared size itself, so an answer longer than 5 bytes need not be read to
    // its end.
    EXPECT_EQ(http.maximumBodyBytes, 5u);
    EXPECT_EQ(http.idleTimeoutSeconds, 30.0) << "a stalled answer waits at most 30 seconds for its next bytes";
    // Bounds the whole transfer, next to the idle limit of 30 seconds: an answer that keeps
    // trickling in still ends after a minute.
    EXPECT_EQ(http.timeoutSeconds, 60.0);

    // The address is passed explicitly because verification also looks at where the answer came
    // from.
    auto answer = [&](long status, std::string bytes, std::string at) {
        HttpResponse response;
        response.status = status;
        response.body = std::move(bytes);
        response.url = std::move(at);
        return Result<HttpResponse>(response);
    };
    const std::string target = request.target.text();
    struct Case {
        const char* label;
        Result<HttpResponse> answer;
        bool verified;
    };
    // "audi" has 4 bytes and "audio!" has 6, so both differ from the declared 5. "AUDIO" has the
    // right length and fails on the digest alone. The redirect and the other address carry the
    // correct bytes and are still rejected, and a transport error counts as unverified too.
    const Case cases[] = {
        {"exact", answer(200, "audio", target), true},
        {"one byte short", answer(200, "audi", target), false},
        {"one byte more", answer(200, "audio!", target), false},
        {"same length, other bytes", answer(200, "AUDIO", target), false},
        {"redirect", answer(302, "audio", target), false},
        {"answered elsewhere", answer(200, "audio", "http://127.0.0.1:5173/elsewhere"), false},
        {"error", Result<HttpResponse>(fail("curl", 7, "refused")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verifiedSongbookAudio(c.answer, request), c.verified) << c.label;
}

}  // namespace
}  // namespace lirano
