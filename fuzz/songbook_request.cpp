// Hostile songbook share requests: any body, page address and sender. A
// request is accepted only from the page's own loopback origin, for an audio
// address on that origin, with a name that stays inside the share folder;
// verification accepts only the declared bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "share/SongbookShareRequest.h"
#include "support/Sha256.h"
#include "web/PageText.h"

namespace {

using namespace lirano;

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::uint8_t flags = data[0];
    const int port = 18400 + data[1] % 64;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    // Half the inputs are whole bodies; the rest put the input into one member of a good body.
    Json body;
    if (flags & 1) {
        auto parsed = parseJson(text);
        if (!parsed)
            return 0;
        body = *parsed;
    } else {
        body = Json{{"op", "share"}, {"url", "/api/songbook/exports/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/audio"},
                    {"name", "Song.mp3"}, {"bytes", 5}, {"sha256", Sha256::hexOf("audio")}, {"notice", "n"}};
        static const char* members[] = {"url", "name", "sha256", "notice", "op"};
        body[members[(flags >> 1) % 5]] = text;
    }
    const std::string pageText = (flags & 0x40) ? text : "http://127.0.0.1:" + std::to_string(port) + "/songbook";
    const auto page = Url::parse(pageText);
    const FrameInfo frame{(flags & 0x20) == 0, SecurityOrigin{"http", "127.0.0.1", (flags & 0x10) ? port + 1 : port}};

    auto accepted = acceptSongbookShareRequest(false, frame, page, body);
    if (!accepted) {
        check(accepted.error().description == kSongbookRefusedText);
        return 0;
    }
    check(frame.isMainFrame && page && page->scheme() == "http" && page->host() == std::optional<std::string>("127.0.0.1"));
    const Url& target = accepted->target;
    check(target.scheme() == page->scheme() && target.host() == page->host() && target.port() == page->port());
    check(!target.query() && !target.fragment() && !target.user() && !target.password());
    static const std::regex audio("^/api/songbook/exports/[a-f0-9-]{36}/audio$");
    check(std::regex_search(target.path(), audio));
    const std::string& name = accepted->name;
    check(!name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    check(name != "." && name != ".." && isValidUtf8(name));
    const std::string extension = asciiLowercase(pathExtension(name));
    check(extension == "mp3" || extension == "wav");
    check((std::filesystem::path("/share") / name).lexically_normal().parent_path() == "/share");
    check(accepted->bytes >= 1 && accepted->bytes <= songbooklimits::audioBytes);
    check(isDigestText(accepted->sha256));
    check(accepted->notice.size() <= songbooklimits::noticeBytes);

    // Verification takes nothing but the declared bytes from the target.
    HttpResponse response;
    response.status = 200;
    response.url = target.text();
    response.body = text;
    const bool verified = verifiedSongbookAudio(Result<HttpResponse>(response), *accepted);
    check(!verified || (static_cast<std::int64_t>(text.size()) == accepted->bytes && Sha256::hexOf(text) == accepted->sha256));
    return 0;
}
