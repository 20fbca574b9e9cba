/*
 * Sends song share requests to the "liranoSongbook" handler, first through the running shell and
 * then to a bridge object on its own. An accepted request makes the bridge fetch the audio from
 * the page's origin, compare it with the declared size and digest, write it with its licence note
 * into a private temporary folder and offer both files to the share picker. The tests check each
 * point where this can stop, that a failed share leaves no folder and does not block the next one,
 * and that the folders go away at termination or with the bridge.
 */
#include "unit/web/WebHostFixture.h"

#include <sys/stat.h>

#include "share/SongbookShareBridge.h"
#include "support/Files.h"
#include "support/Sha256.h"

namespace lirano::testing {
namespace {

const std::string kExport = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kAudioPath = "/api/songbook/exports/" + kExport + "/audio";
// 3 + 997 = 1000 bytes; the tests for wrong lengths work from this size.
const std::string kAudio = std::string("ID3") + std::string(997, '\x5a');

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The mask
// drops the file type bits, and a failed call records a test failure and yields 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

class SongbookShare : public WebHostTest {
protected:
    // Valid as it stands, so a refusal test changes just one thing. The digest is that of kAudio
    // whatever size is passed.
    Json request(const std::string& name = "Song.mp3", std::size_t bytes = kAudio.size()) {
        return Json{{"op", "share"}, {"url", kAudioPath}, {"name", name},
                    {"bytes", bytes}, {"sha256", Sha256::hexOf(kAudio)}, {"notice", "Licensed CC BY 4.0 — 作者"}};
    }
    // The service answers with this body, status and address.
    void serve(std::string body, long status = 200, std::optional<std::string> at = std::nullopt) {
        // Captures by value because the responder runs after serve() has returned. Without an
        // explicit address it echoes the requested one, which verification needs.
        shell.fakes.http.responder = [=](const HttpRequest& http) {
            auto response = FakeHttpClient::response(status, body, "audio/mpeg");
            response.url = at.value_or(http.url);
            return Result<HttpResponse>(response);
        };
    }
    std::vector<ScriptReplyValue> share(const Json& body) { return post("liranoSongbook", body); }
    std::vector<std::filesystem::path> shareFolders() {
        std::vector<std::filesystem::path> found;
        // The iterator throws if the temporary directory is missing, so call this only while that
        // directory exists.
        for (const auto& entry : std::filesystem::directory_iterator(shell.fakes.system.temporary))
            if (entry.path().filename().string().rfind("lirano-songbook-", 0) == 0)
                found.push_back(entry.path());
        return found;
    }
    const std::vector<FakeSharePicker::Shown>& picked() { return shell.fakes.sharePicker.shown; }
};

TEST_F(SongbookShare, AVerifiedShareIsWrittenPrivatelyAndOffered) {
    serve(kAudio);
    auto reply = only(share(request()));
    EXPECT_EQ(reply.result, (Json{{"presented", true}, {"cloud_upload", false}}));
    EXPECT_FALSE(reply.error);

    const auto requests = shell.fakes.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, kOrigin + kAudioPath);
    // A followed redirect could bring the audio from another address than the one that was
    // checked.
    EXPECT_FALSE(requests[0].followRedirects);

    const auto folders = shareFolders();
    ASSERT_EQ(folders.size(), 1u);
    // Only the owner may enter the folder, and the two files in it are readable and writable by
    // the owner alone.
    EXPECT_EQ(modeOf(folders[0]), 0700u);
    EXPECT_EQ(readWholeFile(folders[0] / "Song.mp3"), kAudio);
    EXPECT_EQ(readWholeFile(folders[0] / "SOURCE-LICENSE.txt"), "Licensed CC BY 4.0 — 作者");
    EXPECT_EQ(modeOf(folders[0] / "Song.mp3"), 0600u);
    EXPECT_EQ(modeOf(folders[0] / "SOURCE-LICENSE.txt"), 0600u);
    ASSERT_EQ(picked().size(), 1u);
    // The order is part of the check: the audio first, then the licence note.
    EXPECT_EQ(picked()[0].items, (std::vector<std::filesystem::path>{folders[0] / "Song.mp3", folders[0] / "SOURCE-LICENSE.txt"}));
    EXPECT_EQ(picked()[0].anchor, &web());
}

TEST_F(SongbookShare, OneShareAtATime) {
    // No responder is set, so the fetch stays open and the bridge stays busy.
    auto first = share(request());
    EXPECT_TRUE(first.empty());  // fetching
    EXPECT_EQ(only(share(request())).error, std::optional<std::string>(kSongbookRefusedText));
    // Still one open request: the second share is refused before it reaches the network.
    EXPECT_EQ(shell.fakes.http.pending(), 1u);

    auto response = FakeHttpClient::response(200, kAudio, "audio/mpeg");
    // A hand-made response has to carry the requested address, or verification would fail for that
    // reason.
    response.url = kOrigin + kAudioPath;
    shell.fakes.http.respond(response);
    drain();
    EXPECT_EQ(web().replies.back().result, (Json{{"presented", true}, {"cloud_upload", false}}));

    // Idle again, also after a failed verification.
    serve("short");
    // "short" has 5 bytes where 1000 were declared. The share after it succeeds, which shows that
    // a failure also ends the busy state.
    EXPECT_EQ(only(share(request())).error, std::optional<std::string>(kSongbookUnverifiedText));
    serve(kAudio);
    EXPECT_TRUE(only(share(request())).result);
}

TEST_F(SongbookShare, RefusedRequestsChangeNothing) {
    serve(kAudio);
    struct Case {
        const char* label;
        Json body;
        FrameInfo frame;
    };
    // The size limit is 200 x 1024 x 1024 = 209715200 bytes, so 209715201 is the first refused
    // size, and 0 is refused at the other end.
    const Case cases[] = {
        {"subframe", request(), localFrame(false)},
        {"foreign frame", request(), frameAt("http", "127.0.0.1", 9999)},
        {"folder in name", request("dir/song.mp3"), localFrame()},
        {"flac", request("song.flac"), localFrame()},
        {"one byte too many declared", request("Song.mp3", 209715201), localFrame()},
        {"nothing declared", request("Song.mp3", 0), localFrame()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(only(post("liranoSongbook", c.body, c.frame)).error, std::optional<std::string>(kSongbookRefusedText)) << c.label;
    // Refusal comes before any side effect: no fetch, no folder and no picker.
    EXPECT_TRUE(shell.fakes.http.requests().empty());
    EXPECT_TRUE(shareFolders().empty());
    EXPECT_TRUE(picked().empty());
}

TEST_F(SongbookShare, AnswersThatAreNotExactlyTheDeclaredAudioFailVerification) {
    struct Case {
        const char* label;
        std::string body;
        long status;
        std::optional<std::string> at;
    };
    // The bodies of 999 and 1001 bytes fail on length, and the 1000 bytes of 'x' fail on the
    // digest. The last three rows carry the right audio and fail on status or address alone.
    const Case cases[] = {
        {"one byte short", kAudio.substr(1), 200, std::nullopt},
        {"one byte more", kAudio + "!", 200, std::nullopt},
        {"other bytes", std::string(kAudio.size(), 'x'), 200, std::nullopt},
        {"redirect", kAudio, 302, std::nullopt},
        {"not found", kAudio, 404, std::nullopt},
        {"answered elsewhere", kAudio, 200, kOrigin + "/elsewhere"},
    };
    for (const auto& c : cases) {
        serve(c.body, c.status, c.at);
        EXPECT_EQ(only(share(request())).error, std::optional<std::string>(kSongbookUnverifiedText)) << c.label;
    }
    shell.fakes.http.responder = [](const HttpRequest&) { return Result<HttpResponse>(fail("curl", 7, "refused")); };
    EXPECT_EQ(only(share(request())).error, std::optional<std::string>(kSongbookUnverifiedText));
    EXPECT_TRUE(shareFolders().empty());
    EXPECT_TRUE(picked().empty());
}

TEST_F(SongbookShare, AWindowThatMovedToAnotherOriginFailsVerification) {
    shell.fakes.http.responder = [this](const HttpRequest& http) {
        // Runs while the request is being answered, so the window passes the first origin check
        // and has moved by the time of the second. The response keeps the requested address,
        // leaving the window as the only difference.
        web().currentUrl = url("http://127.0.0.1:18500/");
        auto response = FakeHttpClient::response(200, kAudio, "audio/mpeg");
        response.url = http.url;
        return Result<HttpResponse>(response);
    };
    EXPECT_EQ(only(share(request())).error, std::optional<std::string>(kSongbookUnverifiedText));
    EXPECT_TRUE(shareFolders().empty());
}

TEST_F(SongbookShare, AFolderThatCannotBeMadeIsReportedAndNothingStays) {
    serve(kAudio);
    shell.fakes.system.temporary = shell.root / "no-such-folder";
    EXPECT_EQ(only(share(request())).error, std::optional<std::string>(kSongbookNotPreparedText));
    // The missing parent directory must not be created as a side effect.
    EXPECT_FALSE(std::filesystem::exists(shell.root / "no-such-folder"));
    EXPECT_TRUE(picked().empty());
    // And the next request is served.
    shell.fakes.system.temporary = shell.root / "tmp";
    EXPECT_TRUE(only(share(request())).result);
}

TEST_F(SongbookShare, TerminationRemovesEveryShareFolder) {
    serve(kAudio);
    EXPECT_TRUE(only(share(request("One.mp3"))).result);
    // The same bytes pass as a .wav: the extension is checked, but not against the content.
    EXPECT_TRUE(only(share(request("Two.wav"))).result);
    // Every share gets a folder of its own, so termination has more than one to remove.
    ASSERT_EQ(shareFolders().size(), 2u);
    shell.fakes.applicationEvents.willTerminate();
    EXPECT_TRUE(shareFolders().empty());
}

// The bridge on its own, with a web view provider the test controls.
class SongbookBridge : public WebHostTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it creates the web view that is read on the next
        // line.
        WebHostTest::SetUp();
        current = shell.fakes.ui.webViews.back();
        // Counted before the bridge exists, because the bridge registers an observer of its own
        // that must be gone again after its destruction.
        observersBefore = shell.fakes.applicationEvents.observers();
        // The provider reads current on each call, so a test can swap the view while a fetch is
        // open.
        bridge = SongbookShareBridge::create([this] { return current; }, shell.fakes.platform());
    }
    ScriptMessage message() {
        return ScriptMessage{"liranoSongbook",
                             Json{{"op", "share"}, {"url", kAudioPath}, {"name", "S.mp3"}, {"bytes", kAudio.size()},
                                  {"sha256", Sha256::hexOf(kAudio)}, {"notice", "n"}},
                             localFrame()};
    }
    std::shared_ptr<WebView> current;
    std::size_t observersBefore = 0;
    std::shared_ptr<SongbookShareBridge> bridge;
    std::vector<ScriptReplyValue> replies;
    ScriptReply collect() {
        return [this](ScriptReplyValue value) { replies.push_back(std::move(value)); };
    }
    // Completes the open fetch with the right audio and address, so a failure in these tests comes
    // from what changed in between.
    void answer() {
        auto response = FakeHttpClient::response(200, kAudio, "audio/mpeg");
        response.url = kOrigin + kAudioPath;
        shell.fakes.http.respond(response);
        drain();
    }
};

TEST_F(SongbookBridge, AReplacedWebViewFailsVerification) {
    bridge->userContentControllerDidReceive(message(), collect());
    auto other = std::make_shared<FakeWebView>();
    // The new view is on the same origin, so it is the identity of the view that makes
    // verification fail, not its address.
    other->currentUrl = url(kOrigin + "/works");
    current = other;
    answer();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].error, std::optional<std::string>(kSongbookUnverifiedText));
}

TEST_F(SongbookBridge, ABridgeGoneDuringTheFetchRepliesThatTheWindowClosed) {
    bridge->userContentControllerDidReceive(message(), collect());
    bridge.reset();
    // The observer goes with the bridge at once, while the fetch is still open. The reply waits
    // for the answer and must come exactly once.
    EXPECT_EQ(shell.fakes.applicationEvents.observers(), observersBefore);
    answer();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].error, std::optional<std::string>(kSongbookWindowClosedText));
}

TEST_F(SongbookBridge, DestructionRemovesTheFolders) {
    bridge->userContentControllerDidReceive(message(), collect());
    answer();
    ASSERT_EQ(bridge->folders.size(), 1u);
    // Copied out, since the list is gone once the bridge is reset.
    const auto folder = bridge->folders[0];
    EXPECT_TRUE(std::filesystem::exists(folder));
    bridge.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace lirano::testing
