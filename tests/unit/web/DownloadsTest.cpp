/*
 * Drives the web host's download handling with a fake engine download and checks what reaches the
 * save panel, the page and the user. A typical test hands a download to the delegate through
 * begin(), calls decide() so that a panel opens, answers the panel, and then plays the engine's
 * part with progress(), finish() or failWith(). drain() runs the queued work between these steps,
 * so what is checked before it shows the state with that work still waiting. Later fixtures extend
 * the first one: two switch the system language, and one scripts the HTTP answer and lists the
 * folder to check the lyrics file saved beside a shared song.
 */
#include "WebHostFixture.h"

#include <algorithm>
#include <thread>

#include "support/Files.h"

namespace lirano::testing {
namespace {

// Must keep the shape of a UUID: a download whose marker is not one sends the page no events.
const std::string kMarker = "3f2b8c1e-0d4a-4b6e-9c7f-2a1b3c4d5e6f";
// Must stay in lower case: an id in upper case is among the addresses for which no lyrics are
// fetched.
const std::string kShare = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class Downloads : public WebHostTest {
protected:
    // The options pass through so that a derived fixture can start the shell in another language.
    explicit Downloads(ShellOptions options = {}) : WebHostTest(std::move(options)) {}

    // The delegate and the test share the same object, so the test can go on acting as the engine
    // on the very download the host observes.
    std::shared_ptr<FakeWebDownload> begin(const std::string& address) {
        auto download = std::make_shared<FakeWebDownload>(url(address));
        delegate().didBecomeDownload(download);
        return download;
    }
    // Can be called again at any point of a test, because create_directories does not fail on a
    // directory that is already there.
    std::filesystem::path folder() {
        auto music = shell.root / "Music";
        std::filesystem::create_directories(music);
        return music;
    }
    // Fills in the MIME type alone and leaves the two optional fields empty, so the tests vary
    // nothing but the type here.
    DownloadResponse response(const std::string& mime) { return DownloadResponse{std::nullopt, mime, std::nullopt}; }
};

TEST_F(Downloads, MarkedMp4ReportsProgressThenCompletion) {
    // The marker in the query ties the download to the page: each event carries it as its id.
    auto download = begin(kOrigin + "/api/videos/1/file?mp4_progress=" + kMarker);
    download->decide(response("video/mp4"), "clip");
    ASSERT_EQ(panels().savePanels.size(), 1u);
    // The suggested name "clip" has no extension, so the one that goes with video/mp4 is added.
    EXPECT_EQ(panels().savePanels[0].suggestedName, "clip.mp4");
    EXPECT_EQ(panels().savePanels[0].allowedTypes, (std::vector<FileType>{{"video/mp4", "mp4"}}));
    EXPECT_EQ(panels().savePanels[0].title, "保存文件");
    EXPECT_FALSE(download->destination);  // waits for the user

    panels().respondToSave(folder() / "clip.mp4");
    drain();
    ASSERT_TRUE(download->destination);
    // The destination is an optional within an optional. The outer one is empty until the engine
    // has its answer; the inner one is empty when that answer is a cancel.
    EXPECT_EQ(*download->destination, std::optional<SaveDestination>({folder() / "clip.mp4", ReplaceExisting::No}));
    // One observation is held while the download runs. The 0 at the end of the test shows that it
    // was given up.
    EXPECT_EQ(download->liveObservations(), 1u);

    // Change notifications come from another thread; the events follow on the main queue.
    std::thread([&] {
        // Both calls have returned by the time join() does, so the drain() that follows finds both
        // reports queued, and the events come out in this order.
        download->progress(65536);
        download->progress(131072);
    }).join();
    drain();
    // This report is still queued when finish() comes, so there is no "downloading" event with
    // 150000. The number appears as the byte count of "complete" instead.
    download->progress(150000);
    download->finish();
    drain();
    // A notification after the end is not reported.
    download->progress(150001);
    drain();
    EXPECT_EQ(mp4Events(), (std::vector<Json>{{{"id", kMarker}, {"state", "downloading"}, {"bytes", 65536}},
                                              {{"id", kMarker}, {"state", "downloading"}, {"bytes", 131072}},
                                              {{"id", kMarker}, {"state", "complete"}, {"bytes", 150000}}}));
    // The entry for the marker has to go with the download, or the table would grow with each
    // marked one.
    EXPECT_TRUE(app().downloads->mp4Progress.empty());
    EXPECT_EQ(download->liveObservations(), 0u);
}

// The final event takes the latest byte count with it: 10 was not sent as progress, yet "complete"
// reports 10. The page thus sees no "downloading" after the final state.
TEST_F(Downloads, AQueuedProgressReportThatArrivesAfterTheEndIsDropped) {
    auto download = begin(kOrigin + "/v.mp4?mp4_progress=" + kMarker);
    download->decide(response("video/mp4"), "v.mp4");
    panels().respondToSave(folder() / "v.mp4");
    drain();
    download->progress(10);  // queued, not yet run
    download->finish();
    drain();
    EXPECT_EQ(mp4Events(), (std::vector<Json>{{{"id", kMarker}, {"state", "complete"}, {"bytes", 10}}}));
}

// A nullopt answer is the user's cancel. The engine gets an inner nullopt and the page one event
// with 0 bytes; the 100 bytes reported afterwards add no event.
TEST_F(Downloads, CancellingTheMp4PanelReportsCancelledOnly) {
    auto download = begin(kOrigin + "/v.mp4?mp4_progress=" + kMarker);
    download->decide(response("video/mp4"), "v.mp4");
    panels().respondToSave(std::nullopt);
    drain();
    // First checks that the engine was answered at all, then what the answer was. It has to be an
    // ASSERT, because dereferencing an empty optional is undefined.
    ASSERT_TRUE(download->destination);
    EXPECT_EQ(*download->destination, std::nullopt);
    download->progress(100);
    drain();
    EXPECT_EQ(mp4Events(), (std::vector<Json>{{{"id", kMarker}, {"state", "cancelled"}, {"bytes", 0}}}));
    EXPECT_EQ(download->liveObservations(), 0u);
}

// The marker decides who hears of a failure: a marked download tells the page through an event, an
// unmarked one tells the user through an alert. Each half also checks that the other side hears
// nothing.
TEST_F(Downloads, AFailedMp4IsToldToThePageAndAnOrdinaryFailureToTheUser) {
    auto video = begin(kOrigin + "/v.mp4?mp4_progress=" + kMarker);
    video->decide(response("video/mp4"), "v.mp4");
    panels().respondToSave(folder() / "v.mp4");
    drain();
    video->progress(42);
    video->failWith();
    drain();
    // The 42 was still queued when the download failed, so it arrives as the byte count of
    // "failed" and not as an event of its own. The single event counted at the end of the test
    // confirms this.
    EXPECT_EQ(mp4Events().back(), (Json{{"id", kMarker}, {"state", "failed"}, {"bytes", 42}}));
    EXPECT_TRUE(alerts().shown.empty());

    auto file = begin(kOrigin + "/api/works/1/file");
    file->decide(response("audio/wav"), "take.wav");
    panels().respondToSave(folder() / "take.wav");
    drain();
    // No drain() follows, so the alert must already be up when the engine's report of the failure
    // returns.
    file->failWith();
    ASSERT_EQ(alerts().shown.size(), 1u);
    const AlertSpec& spec = alerts().shown[0].spec;
    EXPECT_EQ(spec.messageText, "文件未保存成功");
    EXPECT_EQ(spec.informativeText, "本机原文件已保留，请重新导出并检查保存位置。");
    EXPECT_EQ(spec.buttons, std::vector<std::string>{"好"});
    EXPECT_EQ(spec.presentation, AlertPresentation::Sheet);
    EXPECT_EQ(mp4Events().size(), 1u);  // nothing more for the page
}

// A download that ends while no page is there to hear it (the page's web
// process ended, and the reload has not finished) is told to the next page
// of the local origin once that page has loaded; its progress meanwhile is
// stale and dropped.
TEST_F(Downloads, AnMp4ThatEndsWhileThePageIsGoneIsToldToTheNextPage) {
    StateForTests::write(app().connection).lifecycleAttached = true;
    auto video = begin(kOrigin + "/v.mp4?mp4_progress=" + kMarker);
    video->decide(response("video/mp4"), "v.mp4");
    panels().respondToSave(folder() / "v.mp4");
    drain();
    web().terminateContentProcess();
    // Counted after the process has ended, so that scripts evaluated for the old page do not enter
    // the comparison.
    const auto before = web().evaluations.size();
    video->progress(42);
    video->failWith();
    drain();
    EXPECT_EQ(web().evaluations.size(), before) << "no page is there to hear it";
    web().finishLoad();
    ASSERT_EQ(web().evaluations.size(), before + 1);
    const std::string& told = web().evaluations.back().script;
    EXPECT_NE(told.find("window.dispatchEvent(new CustomEvent('lirano:mp4-download',{detail:"), std::string::npos) << told;
    EXPECT_NE(told.find("\"state\":\"failed\""), std::string::npos) << told;
    EXPECT_EQ(told.find("downloading"), std::string::npos) << told;
    // A second load must not repeat the message: the first delivery uses up what was kept for the
    // next page.
    web().finishLoad();
    EXPECT_EQ(web().evaluations.size(), before + 1) << "told once";
}

// A page that starts a download as it runs hears its progress although the
// engine has not yet reported the page's load finished.
TEST_F(Downloads, ANewPageHearsProgressBeforeItsLoadFinished) {
    StateForTests::write(app().connection).lifecycleAttached = true;
    web().commitLoad();
    auto video = begin(kOrigin + "/v.mp4?mp4_progress=" + kMarker);
    video->decide(response("video/mp4"), "v.mp4");
    panels().respondToSave(folder() / "v.mp4");
    drain();
    const auto before = web().evaluations.size();
    video->progress(42);
    drain();
    ASSERT_EQ(web().evaluations.size(), before + 1) << "the new document is there to hear it";
    const std::string& told = web().evaluations.back().script;
    EXPECT_NE(told.find("\"state\":\"downloading\""), std::string::npos) << told;
    // With the load still open, the script has to wait for the page's load event before it
    // dispatches; otherwise the event could fire before the page has added its listener.
    EXPECT_NE(told.find("addEventListener('load'"), std::string::npos) << "told once the page listens: " << told;
}

// The engine may end a download while its panel is open; the answer that
// comes later must not leave an observation or a pairing nobody removes.
TEST_F(Downloads, ADownloadThatEndsWhileItsPanelIsOpenLeavesNothingBehind) {
    const std::string share = kOrigin + "/api/share-exports/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/file?include_lyrics=1";
    // The two addresses cover both tables: the marked video belongs to mp4Progress, the share
    // export to lyricDownloads. Both tables must be empty after each round.
    for (const std::string& address : {kOrigin + "/v.mp4?mp4_progress=" + kMarker, share}) {
        SCOPED_TRACE(address);
        auto download = begin(address);
        download->decide(response(address == share ? "audio/mpeg" : "video/mp4"), "a");
        download->failWith();
        drain();
        // Counted once the failure has been delivered, so a difference later can come from nothing
        // but the late answer.
        const auto events = mp4Events().size();
        panels().respondToSave(folder() / "a.mp4");
        drain();
        EXPECT_TRUE(app().downloads->mp4Progress.empty());
        EXPECT_TRUE(app().downloads->lyricDownloads.empty());
        EXPECT_EQ(download->liveObservations(), 0u);
        ASSERT_TRUE(download->destination);
        EXPECT_EQ(*download->destination, std::nullopt) << "an ended download gets no destination";
        EXPECT_EQ(mp4Events().size(), events) << "nothing after its failure was told";
    }
}

// The panel answers with ReplaceExisting::No although the file exists, so the host has to ask the
// user itself. The first button (0) keeps the file and gives the engine nullopt; the second (1)
// gives it the same path marked Confirmed.
TEST_F(Downloads, AnExistingFileThePanelNeverAskedAboutIsAskedAboutOnce) {
    ASSERT_TRUE(writePrivateFile(folder() / "clip.mp4", "mine"));
    for (const int button : {0, 1}) {
        auto download = begin(kOrigin + "/api/videos/1/file");
        download->decide(response("video/mp4"), "clip");
        panels().respondToSave(SaveDestination{folder() / "clip.mp4", ReplaceExisting::No});
        drain();
        // One alert per round: the answered alert of the first round no longer counts as pending
        // in the second.
        ASSERT_EQ(alerts().pending(), 1u);
        EXPECT_EQ(alerts().shown.back().spec.messageText, "“clip.mp4”已存在。要替换它吗？");
        EXPECT_FALSE(download->destination) << "the engine waits for the answer";
        alerts().respond(AlertResponse{kAlertFirstButtonReturn + button, {}});
        drain();
        ASSERT_TRUE(download->destination);
        if (button == 1)
            EXPECT_EQ(*download->destination,
                      std::optional<SaveDestination>({folder() / "clip.mp4", ReplaceExisting::Confirmed}));
        else
            EXPECT_EQ(*download->destination, std::nullopt);
    }
    // Unchanged even after the confirmed round: the host merely passes the destination on, and the
    // fake engine writes nothing to it.
    EXPECT_EQ(readWholeFile(folder() / "clip.mp4"), "mine");
}

TEST_F(Downloads, OnlyAUuidMarkerOnTheLocalOriginCounts) {
    // Three near misses: a marker that is not a UUID, no marker, and a good marker on an address
    // outside the local origin. All three are saved like any other download, but the page hears
    // nothing of them.
    for (const std::string& address : {kOrigin + "/v.mp4?mp4_progress=not-a-uuid", kOrigin + "/v.mp4",
                                      "http://127.0.0.1:9/v.mp4?mp4_progress=" + kMarker}) {
        auto download = begin(address);
        download->decide(response("video/mp4"), "v.mp4");
        panels().respondToSave(folder() / "v.mp4");
        drain();
        download->progress(5);
        download->finish();
        drain();
    }
    EXPECT_TRUE(mp4Events().empty());
}

// The origin is checked when the event is due, not when the download begins. The page changes site
// between decide() and the answer, and the "cancelled" event is then withheld.
TEST_F(Downloads, NoEventsReachAPageOfAnotherOrigin) {
    auto download = begin(kOrigin + "/v.mp4?mp4_progress=" + kMarker);
    download->decide(response("video/mp4"), "v.mp4");
    web().currentUrl = url("https://example.com/");
    panels().respondToSave(std::nullopt);
    drain();
    EXPECT_TRUE(mp4Events().empty());
}

TEST_F(Downloads, TheProposedNameGetsTheTypesExtensionOnlyWhenItHasNone) {
    struct Case {
        const char* mime;
        const char* suggested;
        const char* proposed;
        std::vector<FileType> types;
    };
    // "Song.MP3" already has an extension and stays as it is. "../../etc/Song" is first cut to its
    // last component and then becomes "Song.mp3". For a general binary type or an empty one there
    // is no extension to add, and the panel's list of types stays empty.
    const Case cases[] = {
        {"audio/mpeg", "Song", "Song.mp3", {{"audio/mpeg", "mp3"}}},
        {"audio/mpeg", "Song.MP3", "Song.MP3", {{"audio/mpeg", "mp3"}}},
        {"audio/mpeg", "../../etc/Song", "Song.mp3", {{"audio/mpeg", "mp3"}}},
        {"application/octet-stream", "blob", "blob", {}},
        {"", "notes", "notes", {}},
    };
    for (const auto& c : cases) {
        auto download = begin(kOrigin + "/api/file");
        download->decide(response(c.mime), c.suggested);
        EXPECT_EQ(panels().savePanels.back().suggestedName, c.proposed) << c.suggested;
        EXPECT_EQ(panels().savePanels.back().allowedTypes, c.types) << c.suggested;
        // Cancelling ends the round without a saved file, so the rounds do not depend on each
        // other.
        panels().respondToSave(std::nullopt);
        drain();
    }
}

TEST_F(Downloads, ThePanelTitleIsThePagesLabel) {
    // The fake page answers just the script that looks for the label's attribute, with an array of
    // one text. Other scripts get a null value, so the title can come from that one lookup alone.
    web().scriptAnswer = [](const std::string& script) {
        return script.find("data-native-save-file") != std::string::npos ? Result<Json>(Json::array({"下载视频"}))
                                                                           : Result<Json>(Json());
    };
    auto download = begin(kOrigin + "/api/file");
    download->decide(response("video/mp4"), "a.mp4");
    EXPECT_EQ(panels().savePanels.back().title, "下载视频");
}

// The language goes in with the constructor's options, so it needs a fixture of its own; by the
// time a test body runs, the shell has been built.
class EnglishDownloads : public Downloads {
protected:
    EnglishDownloads() : Downloads(ShellOptions{.languages = {"en-US"}}) {}
};

// No scriptAnswer is set here, so the page supplies no label and the host falls back on its own
// text.
TEST_F(EnglishDownloads, FallbackTitleFollowsTheSystemLanguage) {
    auto download = begin(kOrigin + "/api/file");
    download->decide(response("video/mp4"), "a.mp4");
    EXPECT_EQ(panels().savePanels.back().title, "Save file");
}

// ---- Paired lyrics ----------------------------------------------------------

class PairedLyrics : public Downloads {
protected:
    explicit PairedLyrics(ShellOptions options = {}) : Downloads(std::move(options)) {}

    // The query is a parameter because it decides whether lyrics are wanted: 1 asks for them, 0
    // does not.
    std::string shareFile(const std::string& query = "include_lyrics=1") {
        return kOrigin + "/api/share-exports/" + kShare + "/file?" + query;
    }
    // The address the host has to derive by itself: the same share id, with /lyrics in place of
    // /file and without the query.
    std::string lyricsSource() const { return kOrigin + "/api/share-exports/" + kShare + "/lyrics"; }

    void answerLyrics(long status, std::string body, std::string mime) {
        // Captures by value because the responder is called after this function has returned;
        // references to its parameters would dangle.
        shell.fakes.http.responder = [=, this](const HttpRequest& request) {
            auto response = FakeHttpClient::response(status, body, mime);
            // The answer names the requested address as its own, as an exchange without a redirect
            // would.
            response.url = request.url;
            return Result<HttpResponse>(response);
        };
    }
    // A song saved as `name`, finished.
    std::shared_ptr<FakeWebDownload> saveSong(const std::string& address, const std::string& name,
                                              const std::string& mime = "audio/mpeg") {
        // Goes as far as the chosen destination and leaves the download running. The caller ends
        // it with finish() or failWith(), and until then a lyrics pairing, if there is one, can be
        // inspected.
        auto download = begin(address);
        download->decide(response(mime), name);
        panels().respondToSave(folder() / name);
        drain();
        return download;
    }
    // Sorted because directory_iterator promises no order. Tests compare the whole list, so a
    // temporary file left behind would fail them too.
    std::vector<std::string> folderEntries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The pairing is recorded once the destination is known, the request goes out after the audio has
// finished, and the lyrics take the song's name with the extension changed: Track.mp3 gives
// Track.lrc.
TEST_F(PairedLyrics, ASharedSongGetsItsLyricsBesideItAfterTheAudio) {
    answerLyrics(200, "[00:01.00]first line\n", "application/x-lrc");
    auto song = saveSong(shareFile(), "Track.mp3");
    ASSERT_EQ(app().downloads->lyricDownloads.count(song->identity()), 1u);
    EXPECT_EQ(app().downloads->lyricDownloads.at(song->identity()).source.text(), lyricsSource());
    EXPECT_EQ(app().downloads->lyricDownloads.at(song->identity()).destination, folder() / "Track.lrc");
    EXPECT_TRUE(shell.fakes.http.requests().empty());  // never alongside the audio

    // The fake engine writes no file, so the test puts the audio in place before it reports the
    // end.
    ASSERT_TRUE(writePrivateFile(folder() / "Track.mp3", "mp3"));
    song->finish();
    drain();
    const auto requests = shell.fakes.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, lyricsSource());
    EXPECT_EQ(readWholeFile(folder() / "Track.lrc"), "[00:01.00]first line\n");
    EXPECT_EQ(readWholeFile(folder() / "Track.mp3"), "mp3");
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Track.lrc", "Track.mp3"}));
    EXPECT_TRUE(alerts().shown.empty());
    EXPECT_TRUE(app().downloads->lyricDownloads.empty());
}

// Each address breaks one condition and keeps the others: the query value, the case of the share
// id, the audio type, the origin. The cancelled panel at the end leaves no place to put lyrics
// beside. The scripted answer is a good one, so nothing but these conditions holds the lyrics
// back.
TEST_F(PairedLyrics, NoLyricsWithoutTheRequestTheRightTypeOrTheDestination) {
    answerLyrics(200, "[00:01.00]x\n", "application/x-lrc");
    const std::string upper = kOrigin + "/api/share-exports/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/file?include_lyrics=1";
    for (const auto& [address, mime] : std::vector<std::pair<std::string, std::string>>{
             {shareFile("include_lyrics=0"), "audio/mpeg"}, {upper, "audio/mpeg"}, {shareFile(), "audio/wav"},
             {"http://127.0.0.1:9/api/share-exports/" + kShare + "/file?include_lyrics=1", "audio/mpeg"}}) {
        auto song = saveSong(address, "Track.mp3", mime);
        song->finish();
        drain();
    }
    auto cancelled = begin(shareFile());
    cancelled->decide(response("audio/mpeg"), "Track.mp3");
    panels().respondToSave(std::nullopt);
    drain();
    EXPECT_TRUE(app().downloads->lyricDownloads.empty());
    EXPECT_TRUE(shell.fakes.http.requests().empty());
}

// The pairing goes without a request, since lyrics alone would leave the user a file with no song
// to it.
TEST_F(PairedLyrics, AFailedAudioDownloadDropsThePairing) {
    auto song = saveSong(shareFile(), "Track.mp3");
    song->failWith();
    drain();
    EXPECT_TRUE(app().downloads->lyricDownloads.empty());
    EXPECT_TRUE(shell.fakes.http.requests().empty());
}

// The panel asked about the MP3, so the user has not agreed to replace Track.lrc. The old file
// therefore wins, and the alert says that the new lyrics were not saved.
TEST_F(PairedLyrics, AnExistingLyricsFileIsKeptAndTheNoticeShown) {
    answerLyrics(200, "[00:01.00]new\n", "application/x-lrc");
    ASSERT_TRUE(writePrivateFile(folder() / "Track.lrc", "mine"));
    saveSong(shareFile(), "Track.mp3")->finish();
    drain();
    EXPECT_EQ(readWholeFile(folder() / "Track.lrc"), "mine");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"Track.lrc"});
    ASSERT_EQ(alerts().shown.size(), 1u);
    EXPECT_EQ(alerts().shown[0].spec.messageText, "MP3 已保存，同步歌词未能保存");
    EXPECT_EQ(alerts().shown[0].spec.informativeText, "请检查保存位置，或返回分享页面单独下载歌词。");
    EXPECT_EQ(alerts().shown[0].spec.buttons, std::vector<std::string>{"关闭"});
}

// The page's three texts count as a set. In the second round the middle one is null, and the
// built-in message is shown although the page did supply a message of its own.
TEST_F(PairedLyrics, TheNoticeUsesThePagesWordsOnlyWhenAllThreeAreSet) {
    answerLyrics(404, "", "text/plain");
    web().scriptAnswer = [](const std::string& script) {
        if (script.find("data-native-lyrics-save-failed") == std::string::npos)
            return Result<Json>(Json());
        return Result<Json>(Json::array({"歌词没保存", "请另行下载", "知道了"}));
    };
    saveSong(shareFile(), "A.mp3")->finish();
    drain();
    ASSERT_EQ(alerts().shown.size(), 1u);
    EXPECT_EQ(alerts().shown[0].spec.messageText, "歌词没保存");
    EXPECT_EQ(alerts().shown[0].spec.buttons, std::vector<std::string>{"知道了"});

    web().scriptAnswer = [](const std::string& script) {
        if (script.find("data-native-lyrics-save-failed") == std::string::npos)
            return Result<Json>(Json());
        return Result<Json>(Json::array({"歌词没保存", nullptr, "知道了"}));
    };
    saveSong(shareFile(), "B.mp3")->finish();
    drain();
    ASSERT_EQ(alerts().shown.size(), 2u);
    EXPECT_EQ(alerts().shown[1].spec.messageText, "MP3 已保存，同步歌词未能保存");
}

TEST_F(PairedLyrics, NoNoticeWhileQuitting) {
    answerLyrics(500, "", "text/plain");
    auto song = saveSong(shareFile(), "Track.mp3");
    // Set between the choice of the destination and the end of the song, so the flag has to be
    // read when the lyrics fail and not when the pairing is made.
    StateForTests::write(app().quit).quitting = true;
    song->finish();
    drain();
    EXPECT_TRUE(alerts().shown.empty());
}

class EnglishPairedLyrics : public PairedLyrics {
protected:
    EnglishPairedLyrics() : PairedLyrics(ShellOptions{.languages = {"en-US"}}) {}
};

TEST_F(EnglishPairedLyrics, WrongAnswersShowTheEnglishNotice) {
    // Each row has one thing wrong: the type, the status, the empty body. The 404 row carries
    // usable lyrics, so the status alone must be enough to refuse them.
    const std::vector<std::tuple<long, std::string, std::string>> answers{
        {200, "[00:01.00]x\n", "text/plain"}, {404, "[00:01.00]x\n", "application/x-lrc"}, {200, "", "application/x-lrc"}};
    for (const auto& [status, body, mime] : answers) {
        answerLyrics(status, body, mime);
        saveSong(shareFile(), "Track.mp3")->finish();
        drain();
    }
    ASSERT_EQ(alerts().shown.size(), 3u);
    for (const auto& shown : alerts().shown) {
        EXPECT_EQ(shown.spec.messageText, "MP3 saved. Synced lyrics could not be saved.");
        EXPECT_EQ(shown.spec.informativeText,
                  "Check the save location or return to the share page to download the lyrics separately.");
        EXPECT_EQ(shown.spec.buttons, std::vector<std::string>{"Close"});
    }
    // A refused answer must leave no Track.lrc. It would also block the next attempt, because an
    // existing lyrics file is kept.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace lirano::testing
