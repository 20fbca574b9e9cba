// The WebView port on a real WebKitWebView against a loopback server: what
// the delegate is told, and what the page sees of its answers.
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "GtkWebView.h"
#include "support/UserFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

namespace fs = std::filesystem;

// A delegate with a script: decisions come from its members, and it
// records what it saw.
class ScriptedDelegate final : public WebViewDelegate, public WebDownloadDelegate {
public:
    // Requests are appended in order of arrival, so back() is the latest one and the size tells
    // how many came.
    std::vector<NavigationAction> actions;
    std::vector<NavigationResponse> responses;
    std::vector<NavigationAction> newWindows;
    // Asked at the moment of the decision, so a test can swap the function between two
    // navigations.
    std::function<NavigationPolicy(const NavigationAction&)> actionPolicy = [](const NavigationAction&) {
        return NavigationPolicy::Allow;
    };
    // The default turns a response the view cannot display into a download. The download test
    // relies on this for its made-up MIME type.
    std::function<NavigationPolicy(const NavigationResponse&)> responsePolicy = [](const NavigationResponse& r) {
        return r.canShowMIMEType ? NavigationPolicy::Allow : NavigationPolicy::Download;
    };
    // A counter rather than a flag, so that open() can tell a new load from an earlier one.
    int finishedLoads = 0;
    int terminations = 0;
    std::vector<Error> provisionalFailures;
    std::vector<ScriptMessage> messages;
    std::vector<std::string> dialogs;
    bool confirmAnswer = true;
    std::optional<std::string> promptAnswer;
    // Handed to the page's request as it stands: nullopt means no choice was made, which differs
    // from an empty list.
    std::optional<std::vector<fs::path>> chosenFiles;
    std::optional<OpenPanelParameters> openPanel;
    std::vector<MediaCaptureType> mediaRequests;
    MediaCapturePermission mediaAnswer = MediaCapturePermission::Deny;

    struct DownloadRecord {
        std::string suggested;
        DownloadResponse response;
        std::optional<Url> original;
        bool finished = false;
        std::optional<Error> failure;
        std::int64_t bytes = 0;
        // Starts at -1 so that "no progress reported yet" differs from a report of 0 bytes.
        std::int64_t lastProgress = -1;
    };
    // Filled through operator[], so whichever callback comes first for an identity creates the
    // record and the later ones add to it.
    std::map<DownloadIdentity, DownloadRecord> downloads;
    // Holds the handles from observeProgress for as long as the delegate lives.
    std::vector<std::shared_ptr<ProgressObservation>> observations;
    // The destination for a suggested name; nothing refuses it.
    std::function<std::optional<SaveDestination>(const std::string&)> destination;

    // The action is recorded before the decision is given, so whatever the answer sets off finds
    // it already in the list. The answer is given within the call.
    void decidePolicyForNavigationAction(const NavigationAction& action, std::function<void(NavigationPolicy)> decide) override {
        actions.push_back(action);
        decide(actionPolicy(action));
    }
    void decidePolicyForNavigationResponse(const NavigationResponse& response, std::function<void(NavigationPolicy)> decide) override {
        responses.push_back(response);
        decide(responsePolicy(response));
    }
    void createWebViewFor(const NavigationAction& action) override { newWindows.push_back(action); }
    // Takes over a navigation that turned into a download: notes its request URL, makes this
    // object the download's delegate as well, and follows its progress. From then on
    // decideDestination and the two end callbacks write to the same record.
    void didBecomeDownload(std::shared_ptr<WebDownload> download) override {
        downloads[download->identity()].original = download->originalRequestUrl();
        // The lock gives null unless self was set after construction, so self must be assigned
        // before the view gets this delegate.
        download->setDelegate(self.lock());
        const auto id = download->identity();
        // The callback captures the identity by value and not the download, so it does not keep
        // the download alive.
        observations.push_back(download->observeProgress([this, id](std::int64_t count) { downloads[id].lastProgress = count; }));
    }
    void didFinishNavigation() override { ++finishedLoads; }
    void didFailProvisionalNavigation(const Error& error) override { provisionalFailures.push_back(error); }
    void webContentProcessDidTerminate() override { ++terminations; }
    // Every sender is heard here: these tests are about the engine's events.
    ScriptMessageAdmission admitScriptMessage(const std::string&, const FrameInfo&) override {
        return {std::nullopt, 16 << 20, {}};
    }
    void didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply) override {
        // The message is stored before the reply goes out; pageReport() waits for this list to
        // grow.
        messages.push_back(message);
        reply({Json{{"ok", true}}, std::nullopt});
    }
    // The three dialog methods log a tagged line and answer at once, so a page script waiting on a
    // dialog can go on without any window being shown.
    void runJavaScriptAlert(const std::string& message, const FrameInfo&, std::function<void()> done) override {
        dialogs.push_back("alert:" + message);
        done();
    }
    void runJavaScriptConfirm(const std::string& message, const FrameInfo&, std::function<void(bool)> done) override {
        dialogs.push_back("confirm:" + message);
        done(confirmAnswer);
    }
    void runJavaScriptTextInput(const std::string& prompt, const std::optional<std::string>& preset, const FrameInfo&,
                                std::function<void(std::optional<std::string>)> done) override {
        dialogs.push_back("prompt:" + prompt + "|" + preset.value_or("<none>"));
        done(promptAnswer);
    }
    void runOpenPanel(const OpenPanelParameters& parameters, const FrameInfo&,
                      std::function<void(std::optional<std::vector<fs::path>>)> done) override {
        openPanel = parameters;
        done(chosenFiles);
    }
    void requestMediaCapturePermission(const SecurityOrigin&, const FrameInfo&, MediaCaptureType type,
                                       std::function<void(MediaCapturePermission)> decide) override {
        mediaRequests.push_back(type);
        decide(mediaAnswer);
    }

    // WebDownloadDelegate
    void decideDestination(const std::shared_ptr<WebDownload>& download, const DownloadResponse& response,
                           const std::string& suggested,
                           std::function<void(std::optional<SaveDestination>)> completion) override {
        // The suggested name is written before the completion runs, so even a refused download
        // leaves a record that can be found by name.
        auto& record = downloads[download->identity()];
        record.suggested = suggested;
        record.response = response;
        // Without a destination function the answer is nullopt, which refuses the download;
        // calling an empty std::function would throw.
        completion(destination ? destination(suggested) : std::nullopt);
    }
    void downloadDidFinish(const std::shared_ptr<WebDownload>& download) override {
        downloads[download->identity()].finished = true;
        // The count is read only on success, so a failed download keeps bytes at 0.
        downloads[download->identity()].bytes = download->completedUnitCount();
    }
    void downloadDidFail(const std::shared_ptr<WebDownload>& download, const Error& error) override {
        downloads[download->identity()].failure = error;
    }
    // A weak pointer to this very object, needed to hand out shared ownership in
    // didBecomeDownload. A shared pointer here would be a cycle and the delegate would never be
    // freed.
    std::weak_ptr<ScriptedDelegate> self;
};

// Gives the tests a real view in a presented window, a scripted delegate and a loopback server.
// The helpers turn the view's asynchronous answers into plain calls by running the main loop until
// the delegate or a callback has been reached.
class WebViewBehaviourTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes before anything is created. The test body is then not run but TearDown
        // still is, so TearDown has to cope with a null window and an empty folder path.
        if (!ensureGtk())
            GTEST_SKIP() << "no display";
        gchar* root = g_dir_make_tmp("lirano-webview-XXXXXX", nullptr);
        folder_ = root;
        // The path has copied the string, so GLib's buffer can go.
        g_free(root);
        window_ = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        // The second argument stands in for the shell's microphone consent: it counts the
        // questions and reads microphoneConsent_ when asked, so a test can change the answer at
        // any time.
        view_ = std::make_shared<GtkWebView>(createWebView(testWebViewOptions()),
                                             [this](std::function<void(bool)> answer) {
                                                 ++microphoneQuestions_;
                                                 answer(microphoneConsent_);
                                             });
        view_->connect();
        gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_->view()));
        gtk_window_present(GTK_WINDOW(window_));
        delegate_ = std::make_shared<ScriptedDelegate>();
        // Must come after make_shared and before setDelegate: a download arriving with self unset
        // would get a null delegate.
        delegate_->self = delegate_;
        view_->setDelegate(delegate_);
    }
    void TearDown() override {
        if (window_)
            gtk_window_destroy(GTK_WINDOW(window_));
        // The error_code overload reports a failed removal without throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    // Loads a page and waits until it has loaded.
    void open(const std::string& url) {
        // Read before the load starts, so only a load finishing after this point ends the wait,
        // and open() can be used repeatedly in one test. The URL must parse, as the result is
        // dereferenced unchecked. A failed ASSERT here returns from open() only; the calling test
        // carries on.
        const int before = delegate_->finishedLoads;
        view_->load(*Url::parse(url), 60);
        ASSERT_TRUE(spinUntil([&] { return delegate_->finishedLoads > before; })) << url;
    }
    Result<Json> evaluate(const std::string& script) {
        // The outer optional means "no answer yet"; the Result inside tells a value from a script
        // error. A timeout fails the test and is also returned as an error, so callers have one
        // thing to check.
        std::optional<Result<Json>> answer;
        view_->evaluateJavaScript(script, [&](Result<Json> result) { answer = std::move(result); });
        EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
        return answer ? *answer : fail("test", 0, "no answer");
    }
    // Waits for the page to post `{done: …}` on a channel.
    std::optional<Json> pageReport() {
        // Only messages arriving after this line count. Call it straight after starting the
        // script, before anything else runs the main loop, or the report may already be included
        // in the count and the wait would run out.
        const std::size_t before = delegate_->messages.size();
        if (!spinUntil([&] { return delegate_->messages.size() > before; }))
            return std::nullopt;
        return delegate_->messages.back().body;
    }

    fs::path folder_;
    GtkWidget* window_ = nullptr;
    std::shared_ptr<GtkWebView> view_;
    std::shared_ptr<ScriptedDelegate> delegate_;
    LoopbackHttpServer server_;
    int microphoneQuestions_ = 0;
    bool microphoneConsent_ = true;
};

// Follows three navigations: the first load, a clicked link that the policy cancels, and one
// started by script that it allows.
TEST_F(WebViewBehaviourTest, NavigationsReachThePolicyWithTheirKindAndCancelledOnesStay) {
    server_.route("/", {200, "text/html", "<a id=l href='/second'>x</a><a id=f href='https://example.com/'>f</a>", {}, -1});
    server_.route("/second", {200, "text/html", "second", {}, -1});
    open(server_.origin() + "/");
    // Guards the back() calls below, which are undefined on an empty vector.
    ASSERT_FALSE(delegate_->actions.empty());
    EXPECT_EQ(delegate_->actions.back().url->text(), server_.origin() + "/");
    EXPECT_EQ(delegate_->responses.back().mimeType, "text/html");
    EXPECT_TRUE(delegate_->responses.back().canShowMIMEType);
    EXPECT_TRUE(delegate_->responses.back().isMainFrame);

    // A clicked link is link-activated; the frame it came from is the page's.
    delegate_->actionPolicy = [](const NavigationAction& a) {
        return a.url && a.url->host() == std::optional<std::string>("example.com") ? NavigationPolicy::Cancel
                                                                                   : NavigationPolicy::Allow;
    };
    // A true result says only that the script ran without throwing; the navigation it causes is
    // reported later, hence the wait that follows.
    ASSERT_TRUE(evaluate("document.getElementById('f').click()"));
    ASSERT_TRUE(spinUntil([&] { return delegate_->actions.back().url->text() == "https://example.com/"; }));
    // A reference into the vector, which the next push_back may invalidate. Its last use is
    // therefore before the main loop runs again.
    const auto& click = delegate_->actions.back();
    EXPECT_EQ(click.navigationType, NavigationType::LinkActivated);
    ASSERT_TRUE(click.sourceFrame);
    EXPECT_EQ(click.sourceFrame->securityOrigin, (SecurityOrigin{"http", "127.0.0.1", server_.port()}));
    // The condition is never true, so this runs the main loop for the full 300 ms and gives a
    // navigation that wrongly went ahead time to show.
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(view_->url()->text(), server_.origin() + "/") << "a cancelled navigation left the page";

    // A script navigation is not a link click.
    ASSERT_TRUE(evaluate("location.href = '/second'"));
    // Both conditions are needed, as the URL can already name the new page while it is still
    // loading.
    ASSERT_TRUE(spinUntil([&] { return view_->url()->path() == "/second" && !view_->isLoading(); }));
    EXPECT_NE(delegate_->actions.back().navigationType, NavigationType::LinkActivated);
}

// Covers both ways a page asks for a window, a _blank link and window.open(). Both must reach
// createWebViewFor, which returns nothing the page could be given, and leave the current page
// where it is.
TEST_F(WebViewBehaviourTest, NewWindowRequestsNeverOpenAWindow) {
    server_.route("/", {200, "text/html", "<a id=b target=_blank href='/other'>b</a>", {}, -1});
    open(server_.origin() + "/");
    ASSERT_TRUE(evaluate("document.getElementById('b').click()"));
    // The exact count, first 1 and then 2, also shows that one request is reported once.
    ASSERT_TRUE(spinUntil([&] { return delegate_->newWindows.size() == 1; }));
    EXPECT_FALSE(delegate_->newWindows[0].targetFrame) << "a new-window request has no target frame";
    EXPECT_EQ(delegate_->newWindows[0].url->path(), "/other");
    ASSERT_TRUE(evaluate("window.open('/popup')"));
    ASSERT_TRUE(spinUntil([&] { return delegate_->newWindows.size() == 2; }));
    EXPECT_EQ(delegate_->newWindows[1].url->path(), "/popup");
    EXPECT_EQ(view_->url()->path(), "/");
}

// Starts the downloads one after another, waiting for each to end, and then compares the
// delegate's records with the files on disk. The refused one comes last because it has no end to
// wait for.
TEST_F(WebViewBehaviourTest, DownloadsAreJudgedBeforeTheDelegateHearsOfTheirEnd) {
    const std::string body(200000, 'm');
    server_.route("/", {200, "text/html", "<a id=attr download='named.bin' href='/file'>a</a><a id=short download='short.mp3' href='/short'>s</a>", {}, -1});
    server_.route("/file", {200, "application/octet-stream", body, {}, -1});
    server_.route("/attachment", {200, "application/octet-stream", "attached",
                                  {{"Content-Disposition", "attachment; filename=\"notes.txt\""}}, -1});
    server_.route("/unknown", {200, "application/x-lirano-unknown", "odd", {}, -1});
    // Announces 100000 bytes but sends 1000, so the body ends early and the download must count as
    // failed.
    server_.route("/short", {200, "audio/mpeg", std::string(1000, 's'), {}, 100000});
    server_.route("/refused", {200, "application/zip", "zip", {}, -1});
    delegate_->destination = [this](const std::string& suggested) -> std::optional<SaveDestination> {
        // Looks for a part of the name, so an extension added to the suggested name makes no
        // difference.
        if (suggested.find("refused") != std::string::npos)
            return std::nullopt;
        return SaveDestination{folder_ / suggested};
    };
    open(server_.origin() + "/");

    // Waits until at least the given number of downloads has ended, in success or in failure. The
    // count is cumulative, which is why the calls below ask for 1, 2, 3 and 4.
    const auto settled = [&](std::size_t count) {
        return spinUntil([&] {
            std::size_t done = 0;
            for (const auto& [id, record] : delegate_->downloads)
                done += record.finished || record.failure ? 1 : 0;
            return done >= count;
        });
    };
    ASSERT_TRUE(evaluate("document.getElementById('attr').click()"));
    ASSERT_TRUE(settled(1)) << "a download attribute starts a download";
    // A navigation that becomes a download leaves the current page in place. The click on 'short'
    // further down depends on that, since the element belongs to "/".
    ASSERT_TRUE(evaluate("location.href = '/attachment'"));
    ASSERT_TRUE(settled(2));
    ASSERT_TRUE(evaluate("location.href = '/unknown'"));
    ASSERT_TRUE(settled(3));
    ASSERT_TRUE(evaluate("document.getElementById('short').click()"));
    ASSERT_TRUE(settled(4));

    // The test does not know the identities, so the records are copied under their suggested
    // names. Two downloads with the same name would leave only one entry.
    std::map<std::string, ScriptedDelegate::DownloadRecord> byName;
    for (const auto& [id, record] : delegate_->downloads)
        byName[record.suggested] = record;
    ASSERT_TRUE(byName.count("named.bin"));
    EXPECT_TRUE(byName["named.bin"].finished);
    // The final count and the last observed progress must both equal the body's length, so the
    // closing progress report may not be lost.
    EXPECT_EQ(byName["named.bin"].bytes, 200000);
    EXPECT_EQ(byName["named.bin"].lastProgress, 200000);
    EXPECT_EQ(byName["named.bin"].original->path(), "/file");
    EXPECT_EQ(fs::file_size(folder_ / "named.bin"), 200000u);
    EXPECT_TRUE(byName["notes.txt"].finished);
    EXPECT_EQ(byName["notes.txt"].response.mimeType, "application/octet-stream");
    // Without this check operator[] would invent an empty record, and "not finished" would hold
    // for a download that never existed.
    ASSERT_EQ(byName.count("short.mp3"), 1u);
    const auto& shortOne = byName["short.mp3"];
    EXPECT_FALSE(shortOne.finished) << "a body cut short is not a finished download";
    ASSERT_TRUE(shortOne.failure);
    // The length the server announced, not the 1000 bytes that arrived.
    EXPECT_EQ(shortOne.response.expectedLength, 100000);
    EXPECT_FALSE(fs::exists(folder_ / "short.mp3"))
        << "the partial file stays behind";
    // Found by its MIME type, so nothing is assumed about the name suggested for a URL without an
    // extension.
    bool unknownSeen = false;
    for (const auto& [name, record] : byName)
        unknownSeen = unknownSeen || record.response.mimeType == "application/x-lirano-unknown";
    EXPECT_TRUE(unknownSeen) << "a type the view cannot show becomes a download";

    // A refused destination ends the download without any further report.
    ASSERT_TRUE(evaluate("location.href = '/refused'"));
    // Waits for the name and not for an end: decideDestination has then been called, and no finish
    // or failure is due for a refused download.
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& [id, record] : delegate_->downloads)
            if (record.suggested.find("refused") != std::string::npos)
                return true;
        return false;
    }));
    // Half a second of main loop, in which a late finish or failure report would still arrive.
    spinUntil([] { return false; }, std::chrono::milliseconds(500));
    for (const auto& [id, record] : delegate_->downloads)
        if (record.suggested.find("refused") != std::string::npos) {
            EXPECT_FALSE(record.finished);
            EXPECT_FALSE(record.failure) << "an abandoned download reported a failure";
        }
}

// A download still running when the page's web process ends, and then its
// service ends in the middle of the answer: it ends as a failure the
// delegate hears of (the page is told through it), and nothing of it stays
// in the folder, neither the name nor the hidden sibling.
TEST_F(WebViewBehaviourTest, ADownloadEndedByTheWebProcessAndTheServiceLeavesNothingBehind) {
    // The flag is shared because server_ belongs to the fixture and outlives this body. The guard
    // below works through its deleter, which shared_ptr runs even for a null pointer, so the flag
    // is also set when a failed ASSERT leaves the test early.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Let the server's connection go whatever happens here.
    const std::shared_ptr<void> releaseAtEnd(nullptr, [release](void*) { *release = true; });
    server_.route("/", {200, "text/html", "<a id=go download='long.bin' href='/long'>go</a>", {}, -1});
    // Sends 300000 of 5000000 announced bytes, so the body stays incomplete even once the stall is
    // lifted.
    server_.route("/long", {200, "application/octet-stream", std::string(300000, 'l'), {}, 5000000});
    server_.stallUntil("/long", release);
    delegate_->destination = [this](const std::string& suggested) -> std::optional<SaveDestination> {
        return SaveDestination{folder_ / suggested};
    };
    open(server_.origin() + "/");
    ASSERT_TRUE(evaluate("document.getElementById('go').click()"));
    // Needs progress above 0, as -1 means no report at all. Some of the body has then arrived, and
    // the download is interrupted in the middle.
    const auto running = [&] {
        for (const auto& [id, record] : delegate_->downloads)
            if (record.lastProgress > 0)
                return true;
        return false;
    };
    ASSERT_TRUE(spinUntil(running)) << "the download never started";
    webkit_web_view_terminate_web_process(view_->view());
    // The end of the web process is awaited before the stall is lifted, so the two events happen
    // in that order.
    ASSERT_TRUE(spinUntil([&] { return delegate_->terminations > 0; }));
    *release = true;
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& [id, record] : delegate_->downloads)
            if (record.finished || record.failure)
                return true;
        return false;
    })) << "the download never ended";
    // The wait above found an ended record, so this loop checks at least one.
    for (const auto& [id, record] : delegate_->downloads) {
        EXPECT_FALSE(record.finished) << "a body cut short is not a finished download";
        EXPECT_TRUE(record.failure);
    }
    // The folder started empty and only the download was given a place in it, so any entry is a
    // leftover.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());
}

// WebKit writes a hidden sibling and never overwrites; the file takes the
// user's name only when complete, and replaces one only when confirmed.
TEST_F(WebViewBehaviourTest, ADownloadReplacesAFileOnlyWhenTheUserConfirmedItsName) {
    // Three links to the same body: kept has an existing file and no confirmation, replaced has an
    // existing file and a confirmation, and fresh has no file at all.
    server_.route("/", {200, "text/html",
                        "<a id=kept download='kept.mp3' href='/song'>k</a><a id=replaced download='replaced.mp3' href='/song'>r</a>"
                        "<a id=fresh download='fresh.mp3' href='/song'>f</a>",
                        {}, -1});
    const std::string song(150000, 's');
    server_.route("/song", {200, "audio/mpeg", song, {}, -1});
    // Text and mode are both set, so the end of the test can tell an untouched file from a
    // replaced one and see whether the mode survived.
    for (const char* name : {"kept.mp3", "replaced.mp3"}) {
        ASSERT_TRUE(g_file_set_contents((folder_ / name).c_str(), "the user's", -1, nullptr));
        ::chmod((folder_ / name).c_str(), 0640);
    }
    delegate_->destination = [this](const std::string& suggested) -> std::optional<SaveDestination> {
        return SaveDestination{folder_ / suggested,
                               suggested == "replaced.mp3" ? ReplaceExisting::Confirmed : ReplaceExisting::No};
    };
    open(server_.origin() + "/");
    for (const char* id : {"kept", "replaced", "fresh"}) {
        // Earlier downloads have all ended by now, so one more end must belong to this click: the
        // first round waits for 1, the third starts at 2 and waits for 3.
        const std::size_t before = delegate_->downloads.size();
        ASSERT_TRUE(evaluate(std::string("document.getElementById('") + id + "').click()"));
        ASSERT_TRUE(spinUntil([&] {
            std::size_t done = 0;
            for (const auto& [key, record] : delegate_->downloads)
                done += record.finished || record.failure ? 1 : 0;
            return done > before;
        })) << id;
    }
    std::map<std::string, ScriptedDelegate::DownloadRecord> byName;
    for (const auto& [key, record] : delegate_->downloads)
        byName[record.suggested] = record;
    // The refusal to overwrite reaches the delegate as a failure, unlike a refused destination,
    // which is followed by silence.
    EXPECT_TRUE(byName["kept.mp3"].failure) << "an unconfirmed name is a failed download";
    EXPECT_TRUE(byName["replaced.mp3"].finished);
    EXPECT_TRUE(byName["fresh.mp3"].finished);
    const auto contents = [&](const char* name) {
        gchar* data = nullptr;
        gsize length = 0;
        g_file_get_contents((folder_ / name).c_str(), &data, &length, nullptr);
        // Built with the length, so the whole file is compared even if it holds NUL bytes. A file
        // that cannot be read gives an empty string.
        std::string text(data ? data : "", length);
        g_free(data);
        return text;
    };
    const auto mode = [&](const char* name) {
        // Zeroed first, so a missing file yields mode 0 and fails the comparison.
        struct stat info {};
        ::stat((folder_ / name).c_str(), &info);
        return info.st_mode & 0777;
    };
    // Comparing inside EXPECT_TRUE keeps 150000 characters out of the output when it fails.
    EXPECT_TRUE(contents("kept.mp3") == "the user's") << "replaced without the user's word";
    EXPECT_EQ(mode("kept.mp3"), 0640u);
    EXPECT_TRUE(contents("replaced.mp3") == song);
    // A replacement takes on the old file's mode, whereas the new file below gets
    // newDocumentMode().
    EXPECT_EQ(mode("replaced.mp3"), 0640u) << "the replaced file's mode";
    EXPECT_TRUE(contents("fresh.mp3") == song);
    EXPECT_EQ(mode("fresh.mp3"), newDocumentMode());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fresh.mp3", "kept.mp3", "replaced.mp3"})) << "a hidden file stayed behind";
}

// Runs one script twice with different answers from the delegate and has the page post back what
// confirm() and prompt() returned.
TEST_F(WebViewBehaviourTest, ScriptDialogsAnswerThePageAsTheDelegateSays) {
    server_.route("/", {200, "text/html", "page", {}, -1});
    open(server_.origin() + "/");
    // The braces give c and p a scope of their own, so the script can run a second time in the
    // same page without declaring them again.
    const std::string probe = R"({
        alert('hello');
        const c = confirm('sure?');
        const p = prompt('name?', 'preset');
        window.webkit.messageHandlers.liranoSave.postMessage({c, p}); })";
    delegate_->confirmAnswer = false;
    delegate_->promptAnswer = "typed";
    // Needs no completion callback, because the outcome arrives as a script message.
    view_->evaluateJavaScript(probe, {});
    auto report = pageReport();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["c"], false);
    EXPECT_EQ((*report)["p"], "typed");
    EXPECT_EQ(delegate_->dialogs, (std::vector<std::string>{"alert:hello", "confirm:sure?", "prompt:name?|preset"}));

    delegate_->confirmAnswer = true;
    // An empty optional stands for a dismissed prompt, which JavaScript sees as null and not as an
    // empty string.
    delegate_->promptAnswer.reset();
    view_->evaluateJavaScript(probe, {});
    report = pageReport();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["c"], true);
    EXPECT_TRUE((*report)["p"].is_null()) << "no text answers the prompt with null";
}

// The page posts what it received, so both sides are checked: what the delegate was asked and what
// came of its answer.
TEST_F(WebViewBehaviourTest, FileChooserAndMicrophoneRequestsGoThroughTheDelegate) {
    const fs::path file = folder_ / "picked.txt";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the page is given the file.
    std::ofstream(file) << "content";
    // The multiple attribute is what allowsMultipleSelection must reflect. The page posts file
    // names, which carry no folder, hence plain "picked.txt" below.
    server_.route("/", {200, "text/html", R"(<input type=file id=f multiple>
        <script>document.getElementById('f').onchange = e =>
          window.webkit.messageHandlers.liranoSave.postMessage({files: [...e.target.files].map(f => f.name)});</script>)",
                        {}, -1});
    open(server_.origin() + "/");
    delegate_->chosenFiles = std::vector<fs::path>{file};
    view_->evaluateJavaScript("document.getElementById('f').click()", {});
    auto report = pageReport();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["files"], Json::array({"picked.txt"}));
    ASSERT_TRUE(delegate_->openPanel);
    EXPECT_TRUE(delegate_->openPanel->allowsMultipleSelection);
    EXPECT_FALSE(delegate_->openPanel->allowsDirectories);

    // Success and refusal both post a message, so pageReport() returns either way and the key
    // tells which it was.
    const std::string media = R"(navigator.mediaDevices.getUserMedia({audio: true}).then(
        s => window.webkit.messageHandlers.liranoSave.postMessage({granted: s.getAudioTracks().length}),
        e => window.webkit.messageHandlers.liranoSave.postMessage({denied: e.name}));)";
    delegate_->mediaAnswer = MediaCapturePermission::Deny;
    view_->evaluateJavaScript(media, {});
    report = pageReport();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->contains("denied")) << report->dump();
    ASSERT_FALSE(delegate_->mediaRequests.empty());
    EXPECT_EQ(delegate_->mediaRequests.back(), MediaCaptureType::Microphone);

    // "Prompt" asks the shell's own consent, and its answer decides.
    delegate_->mediaAnswer = MediaCapturePermission::Prompt;
    microphoneConsent_ = true;
    view_->evaluateJavaScript(media, {});
    report = pageReport();
    ASSERT_TRUE(report);
    // Falls back to 0 when the key is missing, so a denial shows up as a failed comparison with
    // the dumped report.
    EXPECT_EQ(report->value("granted", 0), 1) << report->dump();
    // Exactly one: the earlier Deny was settled without asking the shell, and Prompt asked it
    // once.
    EXPECT_EQ(microphoneQuestions_, 1);
}

// Checks how script outcomes map to a Result, then ends the web process. That step is last because
// no page is left to evaluate in afterwards.
TEST_F(WebViewBehaviourTest, ScriptResultsErrorsAndTheEndOfTheWebProcess) {
    server_.route("/", {200, "text/html", "page", {}, -1});
    open(server_.origin() + "/");
    auto object = evaluate("({a: 1, b: ['x']})");
    ASSERT_TRUE(object);
    EXPECT_EQ(*object, (Json{{"a", 1}, {"b", {"x"}}}));
    auto nothing = evaluate("undefined");
    ASSERT_TRUE(nothing);
    // undefined counts as a success with a null value, so scripts run only for their effect, such
    // as click(), pass the ASSERT_TRUE checks in the other tests.
    EXPECT_TRUE(nothing->is_null());
    auto thrown = evaluate("throw new Error('boom')");
    ASSERT_FALSE(thrown);
    // Only part of the description is compared, leaving room for text the engine adds around the
    // message.
    EXPECT_NE(thrown.error().description.find("boom"), std::string::npos);

    webkit_web_view_terminate_web_process(view_->view());
    EXPECT_TRUE(spinUntil([&] { return delegate_->terminations == 1; }));
}

TEST_F(WebViewBehaviourTest, AFailedFirstLoadIsProvisionalAndShowsNoErrorPage) {
    // A port nothing listens on any more: the load fails before any content.
    std::string dead;
    {
        // The inner scope destroys the server again, leaving an address whose port was in use a
        // moment ago and is now closed.
        LoopbackHttpServer gone;
        dead = gone.origin() + "/";
    }
    view_->load(*Url::parse(dead), 60);
    ASSERT_TRUE(spinUntil([&] { return !delegate_->provisionalFailures.empty(); }));
    // Tells a genuine connection failure from a load that was called off.
    EXPECT_FALSE(delegate_->provisionalFailures[0].cancelled);
    // Gives an error page the time to load, which would raise finishedLoads.
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(delegate_->finishedLoads, 0) << "an error page loaded as if it were the address";
}

// What a page stored goes through the engine's data manager, and then the
// folders the shell made for it; the application's folder goes once empty.
TEST_F(WebViewBehaviourTest, RemovingTheWebsiteDataTakesTheEnginesFoldersAndTheirEmptyParent) {
    // The first round leaves the application's data folder to the engine alone; the second puts
    // another file beside the engine's folder, which must survive.
    for (bool othersFile : {false, true}) {
        WebViewOptions options = testWebViewOptions();
        // A root for each round, so nothing from the first can affect the second.
        const fs::path root = folder_ / (othersFile ? "with-others" : "alone");
        options.dataDirectory = root / "share" / "pro.tamsel.lirano.music" / "webkit";
        options.cacheDirectory = root / "cache" / "pro.tamsel.lirano.music" / "webkit";
        // The fixture's view was made with other options, so this test builds its own view on the
        // two directories.
        auto view = std::make_shared<GtkWebView>(createWebView(options), [](std::function<void(bool)> answer) { answer(false); });
        view->connect();
        view->setDataFolders({options.dataDirectory, options.cacheDirectory});
        auto delegate = std::make_shared<ScriptedDelegate>();
        delegate->self = delegate;
        view->setDelegate(delegate);
        GtkWidget* window = gtk_window_new();
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view->view()));
        gtk_window_present(GTK_WINDOW(window));
        // Puts 1000 characters into localStorage, so there is website data to remove.
        server_.route("/stores", {200, "text/html", "<script>localStorage.setItem('k', 'v'.repeat(1000))</script>stored", {}, -1});
        view->load(*Url::parse(server_.origin() + "/stores"), 60);
        ASSERT_TRUE(spinUntil([&] { return delegate->finishedLoads > 0; })) << othersFile;
        // Leaves time for the storage to reach the disk before the folder is checked.
        spinUntil([] { return false; }, std::chrono::milliseconds(500));
        ASSERT_TRUE(fs::exists(options.dataDirectory)) << othersFile;
        if (othersFile)
            std::ofstream(options.dataDirectory.parent_path() / "notes.txt") << "mine";

        // Empty until the callback has run, which keeps "not answered yet" apart from an answer
        // listing no folders.
        std::optional<std::vector<fs::path>> kept;
        view->removeWebsiteData([&](std::vector<fs::path> stayed) { kept = std::move(stayed); });
        ASSERT_TRUE(spinUntil([&] { return kept.has_value(); })) << othersFile;
        EXPECT_TRUE(kept->empty()) << othersFile;
        EXPECT_FALSE(fs::exists(options.dataDirectory)) << othersFile;
        EXPECT_FALSE(fs::exists(options.cacheDirectory)) << othersFile;
        // The cache side holds no other file in either round, so its parent goes both times.
        EXPECT_FALSE(fs::exists(options.cacheDirectory.parent_path())) << othersFile;
        // One comparison for both rounds: the neighbouring file must still exist in the second and
        // cannot exist in the first.
        EXPECT_EQ(fs::exists(options.dataDirectory.parent_path() / "notes.txt"), othersFile);
        // TearDown destroys only the fixture's window, so this one is closed in its own round.
        gtk_window_destroy(GTK_WINDOW(window));
    }
}

}  // namespace
}  // namespace lirano::gtk::testing
