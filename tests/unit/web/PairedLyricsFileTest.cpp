/*
 * Follows a lyrics file from its request to its place beside the song: how the request is built,
 * which answers count as lyrics, what the file is called and how it is written. The first three
 * tests compare values and send nothing over the network. The LyricsFolder tests write to a real
 * folder that is made and removed around each test, and they compare its complete listing to find
 * stray files.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/Files.h"
#include "web/PairedLyricsFile.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

TEST(PairedLyricsFile, RequestAsksForLyricsWithoutFollowingRedirects) {
    const Url source = *Url::parse("http://127.0.0.1:5173/api/share-exports/x/lyrics");
    const HttpRequest request = pairedLyricsRequest(source);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, source.text());
    EXPECT_EQ(request.timeoutSeconds, 10);
    // With redirects off, a 302 comes back as the answer itself and is refused by its status, so
    // the lyrics cannot come from another address.
    EXPECT_FALSE(request.followRedirects);
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>("Accept", "application/x-lrc")));
}

TEST(PairedLyricsFile, OnlyADirectLyricsAnswerIsAccepted) {
    const Url source = *Url::parse("http://127.0.0.1:5173/api/share-exports/x/lyrics");
    // The answering address is set separately from the rest, because a response with the right
    // status, type and body is still refused if its URL is not the one requested.
    auto answer = [&](long status, std::string body, std::string mime, std::string at) {
        HttpResponse response;
        response.status = status;
        response.body = std::move(body);
        response.mimeType = std::move(mime);
        response.url = std::move(at);
        return Result<HttpResponse>(response);
    };
    const std::string lrc = "[00:01.00]la\n";
    struct Case {
        const char* label;
        Result<HttpResponse> answer;
        bool accepted;
    };
    // The limit of 4194304 bytes is 4 MiB and is itself allowed; one byte more is refused. An
    // empty body is refused despite status 200, so no empty lyrics file results.
    const Case cases[] = {
        {"lyrics", answer(200, lrc, "application/x-lrc", source.text()), true},
        {"largest", answer(200, std::string(4194304, 'a'), "application/x-lrc", source.text()), true},
        {"too large", answer(200, std::string(4194305, 'a'), "application/x-lrc", source.text()), false},
        {"empty", answer(200, "", "application/x-lrc", source.text()), false},
        {"plain text", answer(200, lrc, "text/plain", source.text()), false},
        {"not found", answer(404, lrc, "application/x-lrc", source.text()), false},
        {"redirect", answer(302, "", "application/x-lrc", source.text()), false},
        {"answered elsewhere", answer(200, lrc, "application/x-lrc", "http://127.0.0.1:5173/other"), false},
        {"transport error", Result<HttpResponse>(fail("NSURLErrorDomain", -1004, "refused")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acceptablePairedLyrics(c.answer, source), c.accepted) << c.label;
}

TEST(PairedLyricsFile, DestinationSwapsTheExtension) {
    EXPECT_EQ(pairedLyricsDestination("/m/Song.mp3"), fs::path("/m/Song.lrc"));
    EXPECT_EQ(pairedLyricsDestination("/m/Song"), fs::path("/m/Song.lrc"));
    // Only the part after the last dot is replaced; the earlier dots belong to the title. A name
    // without an extension, as above, simply gains one.
    EXPECT_EQ(pairedLyricsDestination("/m/Live.at.home.mp3"), fs::path("/m/Live.at.home.lrc"));
}

class LyricsFolder : public ::testing::Test {
protected:
    void SetUp() override { folder = *createPrivateWorkFolder(temporaryDirectory(), "test-lyrics"); }
    void TearDown() override { removeQuietly(folder); }
    // Directory iteration has no fixed order, hence the sort. It also lists names that begin with
    // a dot, so a hidden temporary file would be noticed.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    Status writePaired(const char* name) { return writePairedLyrics("[00:01.00]la\n", folder / name); }
    fs::path folder;
};

TEST_F(LyricsFolder, WritesBesideTheSongAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(writePaired("Song.lrc"));
    EXPECT_EQ(readWholeFile(folder / "Song.lrc"), "[00:01.00]la\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"Song.lrc"});
}

TEST_F(LyricsFolder, NeverReplacesAnExistingFile) {
    // The content differs from the lyrics written below, so an overwrite could not go unnoticed.
    ASSERT_TRUE(writePrivateFile(folder / "Song.lrc", "mine"));
    EXPECT_FALSE(writePaired("Song.lrc"));
    EXPECT_EQ(readWholeFile(folder / "Song.lrc"), "mine");
    EXPECT_EQ(entries(), std::vector<std::string>{"Song.lrc"});
    // A folder or a dangling link at that name is not replaced either.
    fs::create_directory(folder / "Dir.lrc");
    EXPECT_FALSE(writePaired("Dir.lrc"));
    // The link's target does not exist, so a check that follows links would take the name for
    // free, and writing through it would create "nowhere". The name itself has to count as taken.
    fs::create_symlink(folder / "nowhere", folder / "Link.lrc");
    EXPECT_FALSE(writePaired("Link.lrc"));
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Dir.lrc", "Link.lrc", "Song.lrc"}));
}

TEST_F(LyricsFolder, AMissingFolderFails) {
    // The parent folder is not created on demand; the failure comes back as a status, not as an
    // exception.
    EXPECT_FALSE(writePairedLyrics("x", folder / "gone" / "Song.lrc"));
}

}  // namespace
}  // namespace lirano
