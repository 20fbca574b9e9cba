// The shell's downloads with paired lyrics and its songbook sharing against
// the reference service: real node processes, real loopback HTTP, the fake
// user interface playing the web engine.
#include <algorithm>
#include <thread>

#include "FakeDownloads.h"
#include "integration/service/ServiceIntegrationSupport.h"
#include "share/SongbookShareRequest.h"
#include "support/Files.h"
#include "support/Sha256.h"

namespace lirano::testing {
namespace {

// A test body starts with the workspace loaded. It sends its own requests to the same service the
// shell uses, at the port taken from the shell's origin, so what it fetches directly can be
// compared with what the shell saved or shared.
class ReferenceWebHost : public RealServiceTest {
protected:
    void SetUp() override {
        // The songbook test later expects its share folder directly under this directory.
        std::filesystem::create_directories(shell.fakes.system.temporary);
        chooseStorageOnce();
        start();
        // A failed assertion here ends the set-up, and GoogleTest then skips the test body, so the
        // tests can rely on port and base.
        ASSERT_TRUE(waitFor([&] { return app().connection->workspaceLoaded; })) << screen().message;
        // The origin is dereferenced without a check, which holds because the wait above has seen
        // the workspace loaded.
        port = *app().connection->origin->port();
        base = "http://127.0.0.1:" + std::to_string(port);
    }

    // Posts one capability and returns the parsed answer. A transport error is passed on as it is.
    // Another status than 200, or a body that does not parse, becomes an error with the status as
    // its number and the raw body as its text, so a 200 with broken JSON fails as well.
    Result<Json> call(const std::string& capability, const Json& arguments) {
        HttpRequest request;
        request.method = "POST";
        request.url = base + "/api/call";
        // The Origin is the very address being called, as it is for a page the service itself
        // serves.
        request.headers = {{"Content-Type", "application/json"}, {"Origin", base}};
        request.body = Json{{"capability", capability}, {"arguments", arguments}}.dump();
        request.timeoutSeconds = 10;
        auto answer = CurlHttpClient::perform(request);
        if (!answer)
            return fail(answer.error());
        auto parsed = parseJson(answer->body);
        if (answer->status != 200 || !parsed)
            return fail("test", static_cast<int>(answer->status), answer->body);
        return *parsed;
    }
    // Unlike call, this leaves the status for the caller to check.
    Result<HttpResponse> get(const std::string& path) {
        HttpRequest request;
        request.url = base + path;
        request.timeoutSeconds = 10;
        return CurlHttpClient::perform(request);
    }
    // A finished work, rendered at once.
    std::string work() {
        auto task = call("music.tasks.render", Json{{"title", "Test tune"}, {"render_seconds", 0}});
        EXPECT_TRUE(task) << task.error().description;
        // ASSERT cannot be used in a function that returns a value, so after a failed call the id
        // is empty and the polling below still runs.
        const std::string id = task ? (*task)["id"].get<std::string>() : "";
        std::string workId;
        // At most 200 tries with 50 ms between them, so about ten seconds of sleeping plus the
        // requests. A failed listing just uses up one try.
        for (int attempt = 0; attempt < 200 && workId.empty(); ++attempt) {
            auto tasks = call("music.runtime.tasks.list", Json::object());
            if (tasks)
                for (const auto& entry : *tasks)
                    if (entry["id"] == id && entry["status"] == "complete")
                        workId = entry["work_id"].get<std::string>();
            if (workId.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // On a timeout the failure is recorded here and the caller goes on with an empty id.
        EXPECT_FALSE(workId.empty());
        return workId;
    }
    std::filesystem::path music() {
        auto folder = shell.root / "Saved";
        std::filesystem::create_directories(folder);
        return folder;
    }
    // The order of a directory iterator is unspecified, so the names are sorted before they are
    // compared. Hidden files are listed too, so a leftover partial file would show up.
    std::vector<std::string> entries(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The engine's part of a download: ask for the destination, write the
    // bytes the service serves there, report the end.
    std::shared_ptr<FakeWebDownload> downloadSong(const std::string& fileUrl, const std::filesystem::path& destination) {
        auto download = std::make_shared<FakeWebDownload>(Url::parse(base + fileUrl + "?include_lyrics=1"));
        shell.webView().delegate()->didBecomeDownload(download);
        // The panel's answer is queued first, because decide below is what makes the shell ask for
        // a destination.
        shell.fakes.ui.panelsFake.saveScript.push_back(destination);
        download->decide(DownloadResponse{Url::parse(base + fileUrl), "audio/mpeg", std::nullopt}, "Song");
        shell.drain();
        // In order: an answer came, it holds a destination, and its path is the one queued for the
        // panel.
        EXPECT_TRUE(download->destination && *download->destination && (*download->destination)->path == destination);
        auto song = get(fileUrl);
        EXPECT_TRUE(song && song->status == 200 && song->mimeType == "audio/mpeg");
        // The bytes are on disk before finish is reported, the order a real engine keeps.
        EXPECT_TRUE(writePrivateFile(destination, song ? song->body : ""));
        download->progress(static_cast<std::int64_t>(song ? song->body.size() : 0));
        download->finish();
        return download;
    }
    // Returns just the replies that came after this message. With one reply already recorded,
    // before is 1 and the result starts at index 1.
    std::vector<ScriptReplyValue> share(const Json& body) {
        const auto before = shell.webView().replies.size();
        shell.webView().postMessage(ScriptMessage{"liranoSongbook", body, FrameInfo{true, {"http", "127.0.0.1", port}}});
        EXPECT_TRUE(waitFor([&] { return shell.webView().replies.size() > before; }));
        return std::vector<ScriptReplyValue>(shell.webView().replies.begin() + static_cast<long>(before),
                                             shell.webView().replies.end());
    }

    int port = 0;
    // Has no trailing slash, so the paths given to get begin with one.
    std::string base;
};

TEST_F(ReferenceWebHost, ASharedSongIsSavedWithItsLyricsBesideItAndAnExistingLyricsFileIsKept) {
    auto created = call("music.shares.create", Json{{"work_id", work()}});
    ASSERT_TRUE(created) << created.error().description;
    const std::string fileUrl = (*created)["file_url"];
    const auto lyrics = get((*created)["lyrics_url"].get<std::string>());
    ASSERT_TRUE(lyrics && lyrics->status == 200);
    EXPECT_EQ(shell.fakes.ui.panelsFake.savePanels.size(), 0u);

    downloadSong(fileUrl, music() / "Song.mp3");
    // The engine proposed plain "Song"; the panel offers it with the extension added.
    EXPECT_EQ(shell.fakes.ui.panelsFake.savePanels.back().suggestedName, "Song.mp3");
    // The lyrics are saved apart from the song and may arrive after the download has ended, hence
    // the wait.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(music() / "Song.lrc"); }));
    EXPECT_EQ(readWholeFile(music() / "Song.lrc"), lyrics->body);
    EXPECT_EQ(entries(music()), (std::vector<std::string>{"Song.lrc", "Song.mp3"}));
    EXPECT_TRUE(shell.fakes.ui.alertsFake.shown.empty());

    // The same song again into the same folder: the lyrics file there stays as it is.
    ASSERT_TRUE(writePrivateFile(music() / "Song.lrc", "[00:00.00]the user's own\n"));
    downloadSong(fileUrl, music() / "Song.mp3");
    ASSERT_TRUE(waitFor([&] { return !shell.fakes.ui.alertsFake.shown.empty(); }));
    EXPECT_EQ(shell.fakes.ui.alertsFake.shown[0].spec.messageText, "MP3 已保存，同步歌词未能保存");
    EXPECT_EQ(readWholeFile(music() / "Song.lrc"), "[00:00.00]the user's own\n");
    EXPECT_EQ(entries(music()), (std::vector<std::string>{"Song.lrc", "Song.mp3"}));
}

TEST_F(ReferenceWebHost, APreparedSongbookExportIsVerifiedAndShared) {
    auto prepared = call("music.songbook.prepare", Json{{"work_id", work()}});
    ASSERT_TRUE(prepared) << prepared.error().description;
    const auto audio = get((*prepared)["url"].get<std::string>());
    ASSERT_TRUE(audio && audio->status == 200);

    // The answer of prepare serves as the message itself, with just the operation added.
    Json body = *prepared;
    body["op"] = "share";
    auto replies = share(body);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].result, (Json{{"presented", true}, {"cloud_upload", false}})) << replies[0].error.value_or("");
    const auto& shown = shell.fakes.sharePicker.shown;
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].items.size(), 2u);
    EXPECT_EQ(shown[0].items[0].filename(), (*prepared)["name"].get<std::string>());
    // Two levels up from the file is the temporary directory, so the song lies in a folder of its
    // own.
    EXPECT_EQ(shown[0].items[0].parent_path().parent_path(), shell.fakes.system.temporary);
    const auto shared = readWholeFile(shown[0].items[0]);
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared, audio->body);
    EXPECT_EQ(Sha256::hexOf(*shared), (*prepared)["sha256"].get<std::string>());
    EXPECT_EQ(readWholeFile(shown[0].items[1]), (*prepared)["notice"].get<std::string>());

    // A declaration the served bytes do not match is refused after the fetch.
    Json wrongDigest = body;
    // 64 hexadecimal digits is the right length for a SHA-256, so the value is well formed and
    // merely wrong.
    wrongDigest["sha256"] = std::string(64, 'a');
    EXPECT_EQ(share(wrongDigest).at(0).error, std::optional<std::string>(kSongbookUnverifiedText));
    Json longer = body;
    // One byte more than declared by the service while the digest stays right, so the size has to
    // be checked on its own.
    longer["bytes"] = body["bytes"].get<std::int64_t>() + 1;
    EXPECT_EQ(share(longer).at(0).error, std::optional<std::string>(kSongbookUnverifiedText));
    // shown refers to the picker's live list, so a count still at 1 means neither refusal opened a
    // picker.
    EXPECT_EQ(shown.size(), 1u);

    // Termination removes the share folder.
    shell.fakes.applicationEvents.willTerminate();
    EXPECT_FALSE(std::filesystem::exists(shown[0].items[0].parent_path()));
}

}  // namespace
}  // namespace lirano::testing
