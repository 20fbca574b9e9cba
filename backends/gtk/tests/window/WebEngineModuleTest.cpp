// The web engine as the program gets it: the module of the built bundle,
// loaded on a worker thread or at once when a view is needed first, behind
// the web view the application object holds from the start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DeferredWebView.h"
#include "WebEngineLoader.h"
#include "support/LoopbackHttpServer.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

// Takes the web engine from its module through WebEngineLoader and drives it behind a
// DeferredWebView, which gets its delegate before any engine view exists. This delegate allows all
// navigation and records what reaches it, so the tests can count loads, failures and messages. The
// page from the local server posts one message, waits for the reply and posts that reply back, so
// two recorded messages prove a round trip in both directions. The tests differ in when the engine
// is needed: after a background load, with none started, while one may still run, or with no
// module to load.
class RecordingDelegate final : public WebViewDelegate {
public:
    int finishedLoads = 0;
    std::vector<Error> provisionalFailures;
    std::vector<ScriptMessage> messages;
    std::vector<std::string> navigations;

    void decidePolicyForNavigationAction(const NavigationAction& action, std::function<void(NavigationPolicy)> decide) override {
        navigations.push_back(action.url ? action.url->text() : "");
        decide(NavigationPolicy::Allow);
    }
    void decidePolicyForNavigationResponse(const NavigationResponse&, std::function<void(NavigationPolicy)> decide) override {
        decide(NavigationPolicy::Allow);
    }
    void didFinishNavigation() override { ++finishedLoads; }
    void didFailProvisionalNavigation(const Error& error) override { provisionalFailures.push_back(error); }
    // Every sender is heard here: these tests are about the engine's events.
    ScriptMessageAdmission admitScriptMessage(const std::string&, const FrameInfo&) override {
        return {std::nullopt, 16 << 20, {}};
    }
    void didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply) override {
        messages.push_back(message);
        // Echoes the channel's name, which the page wraps into its second message: a post on
        // liranoSave comes back as {"answer": {"seen": "liranoSave"}}.
        reply({Json{{"seen", message.name}}, std::nullopt});
    }
};

// The web processes this test process started (through the sandbox's bwrap).
std::vector<int> webProcesses() {
    // Works in two passes, because an ancestor may be listed after its descendant: first the
    // parent of every readable process is noted, then each candidate's line of parents is
    // followed.
    std::map<int, int> parents;
    std::vector<int> candidates;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the numeric entries of /proc are processes.
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The process name stands in parentheses and may itself contain spaces or parentheses, so
        // its end is the last closing one. A process that ended since the listing gives an empty
        // text and is skipped below.
        const auto close = text.rfind(')');
        const auto open = text.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        const int pid = std::stoi(name);
        // Skips the parenthesis and the space after it. From "4321 (WebKitWebProces) S 4300" this
        // reads state S and parent 4300.
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        parents[pid] = parent;
        // Linux cuts process names to 15 characters, so WebKitWebProcess loses its last letter. A
        // zombie is still listed although it has ended, so it does not count.
        if (text.compare(open + 1, 15, "WebKitWebProces") == 0 && state != "Z")
            candidates.push_back(pid);
    }
    std::vector<int> ours;
    for (int pid : candidates) {
        // Climbs from the candidate until it meets this test, init or an unknown parent. With the
        // sandbox in between, 4321 may lead to 4300 and only then to the test, so comparing the
        // direct parent would not be enough.
        for (int at = pid; at > 1 && parents.count(at); at = parents[at]) {
            if (at == ::getpid()) {
                ours.push_back(pid);
                break;
            }
        }
    }
    return ours;
}

// The flag is true only if a user script set the window property before this script ran. The
// second post waits for the first one's reply, which fixes the order of the two messages.
const char* kPage = R"(<!doctype html><script>
window.webkit.messageHandlers.liranoSave.postMessage({flag: window.__liranoMP4Progress === true}).then(
  v => window.webkit.messageHandlers.liranoCapture.postMessage({answer: v}));
</script>)";

class WebEngineModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureGtk())
            GTEST_SKIP() << "no display";
        server_.route("/", HttpAnswer{200, "text/html; charset=utf-8", kPage, {}});
        delegate_ = std::make_shared<RecordingDelegate>();
    }
    void TearDown() override {
        // Tests that never called show, and skipped ones, have no window to destroy.
        if (window_)
            gtk_window_destroy(GTK_WINDOW(window_));
    }
    // The program's arrangement: the view the application holds, made from the loader's engine.
    std::shared_ptr<DeferredWebView> deferredView(WebEngineLoader& loader) {
        // Runs when a view is first needed, not here. It holds the loader by reference, so the
        // loader has to outlive the view; the tests declare the loader first for that reason.
        // Without an engine it returns null, which the deferred view has to cope with.
        auto view = std::make_shared<DeferredWebView>([&loader]() -> std::shared_ptr<EngineWebView> {
            WebEngine* engine = loader.engine();
            return engine ? engine->createWebView(testWebViewOptions(), {}) : nullptr;
        });
        view->setDelegate(delegate_);
        return view;
    }
    void show(EngineWebView& view) {
        window_ = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
        gtk_window_set_child(GTK_WINDOW(window_), view.widget());
        gtk_window_present(GTK_WINDOW(window_));
    }

    LoopbackHttpServer server_;
    std::shared_ptr<RecordingDelegate> delegate_;
    GtkWidget* window_ = nullptr;
};

TEST_F(WebEngineModuleTest, TheModuleLoadedInTheBackgroundServesTheDelegateSetBefore) {
    WebEngineLoader loader(LIRANO_TEST_WEB_ENGINE_MODULE);
    auto view = deferredView(loader);
    // Asking for the address or the loading state must work with no engine view there, and must
    // not create one.
    EXPECT_FALSE(view->created());
    EXPECT_FALSE(view->url());
    EXPECT_FALSE(view->isLoading());

    int ready = 0;
    WebEngine* engine = nullptr;
    loader.loadInBackground([&](WebEngine* loaded) {
        ++ready;
        engine = loaded;
    });
    ASSERT_TRUE(spinUntil([&] { return ready > 0; }));
    ASSERT_NE(engine, nullptr) << loader.error();
    EXPECT_TRUE(loader.error().empty());

    // The background load delivers the engine alone; the view is made by this first request for
    // it.
    ASSERT_NE(view->engineView(), nullptr);
    show(*view->engineView());
    view->load(*Url::parse(server_.origin() + "/"), 30);
    // The end of the load and the page's second message may come in either order, so both are
    // awaited.
    ASSERT_TRUE(spinUntil([&] { return delegate_->messages.size() >= 2 && delegate_->finishedLoads > 0; }));
    EXPECT_EQ(view->url()->text(), server_.origin() + "/");

    // The channels, the user script and the sender's frame, as the program registers them.
    const ScriptMessage& first = delegate_->messages[0];
    EXPECT_EQ(first.name, "liranoSave");
    EXPECT_EQ(first.body, (Json{{"flag", true}}));
    EXPECT_TRUE(first.frameInfo.isMainFrame);
    EXPECT_EQ(first.frameInfo.securityOrigin, (SecurityOrigin{"http", "127.0.0.1", server_.port()}));
    EXPECT_EQ(delegate_->messages[1].body, (Json{{"answer", Json{{"seen", "liranoSave"}}}}));

    std::optional<Result<Json>> answer;
    view->evaluateJavaScript("1 + 1", [&](Result<Json> result) { answer = std::move(result); });
    // The optional tells that the callback ran, the Result inside it whether the script succeeded,
    // hence the double dereference below.
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, Json(2));
    // Checked last, so that a second ready callback during the load or the script would be
    // noticed.
    EXPECT_EQ(ready, 1);
}

// The view starts its web process when it is made, before anything is
// loaded; the delegate hears nothing of the page that does it, and the first
// load runs in that very process.
TEST_F(WebEngineModuleTest, AModuleViewStartsItsWebProcessBeforeTheFirstLoadUnseenByTheDelegate) {
    WebEngineLoader loader(LIRANO_TEST_WEB_ENGINE_MODULE);
    auto view = deferredView(loader);
    // No background load was started, so this request makes the loader load the module on the
    // spot.
    ASSERT_NE(view->engineView(), nullptr) << loader.error();
    show(*view->engineView());
    ASSERT_TRUE(spinUntil([] { return !webProcesses().empty(); }));
    // Kept for the comparison at the end: the same process ids after the load mean that no process
    // was replaced or added.
    const auto started = webProcesses();
    // Time for the empty page to load and for any event of it to arrive.
    (void)spinUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(delegate_->navigations.empty());
    EXPECT_EQ(delegate_->finishedLoads, 0);
    EXPECT_TRUE(delegate_->provisionalFailures.empty());
    EXPECT_FALSE(view->url());

    view->load(*Url::parse(server_.origin() + "/"), 30);
    ASSERT_TRUE(spinUntil([&] { return delegate_->finishedLoads > 0 && delegate_->messages.size() >= 2; }));
    // Exactly one entry, so the empty start page is not reported late, once the real load begins,
    // either.
    EXPECT_EQ(delegate_->navigations, std::vector<std::string>{server_.origin() + "/"});
    EXPECT_EQ(delegate_->finishedLoads, 1);
    EXPECT_TRUE(delegate_->provisionalFailures.empty());
    EXPECT_EQ(view->url()->text(), server_.origin() + "/");
    EXPECT_EQ(webProcesses(), started);
}

TEST_F(WebEngineModuleTest, AViewNeededBeforeTheBackgroundLoadHasEndedIsMadeAtOnce) {
    WebEngineLoader loader(LIRANO_TEST_WEB_ENGINE_MODULE);
    auto view = deferredView(loader);
    int ready = 0;
    loader.loadInBackground([&](WebEngine*) { ++ready; });
    // The main loop has not run since the background load was started, so the view cannot count on
    // the ready callback and has to get its engine within this call.
    view->load(*Url::parse(server_.origin() + "/"), 30);
    EXPECT_TRUE(view->created());
    ASSERT_NE(view->engineView(), nullptr);
    show(*view->engineView());
    ASSERT_TRUE(spinUntil([&] { return delegate_->finishedLoads > 0 && ready > 0; }));
    // Needing the engine early neither swallows the background load's callback nor makes it come
    // twice.
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(delegate_->provisionalFailures.empty());
}

TEST_F(WebEngineModuleTest, WithoutTheModuleLoadsFailAsProvisionalNavigationsAndScriptsGetAnError) {
    WebEngineLoader loader("/nonexistent/Contents/PlugIns/lirano-web.so");
    auto view = deferredView(loader);
    // The optional separates a callback that has not come yet from one that came with a null
    // engine.
    std::optional<WebEngine*> given;
    loader.loadInBackground([&](WebEngine* engine) { given = engine; });
    ASSERT_TRUE(spinUntil([&] { return given.has_value(); }));
    EXPECT_EQ(*given, nullptr);
    EXPECT_FALSE(loader.error().empty());

    view->load(*Url::parse(server_.origin() + "/"), 30);
    // Reported from the main loop, never from inside the caller's load.
    EXPECT_TRUE(delegate_->provisionalFailures.empty());
    ASSERT_TRUE(spinUntil([&] { return !delegate_->provisionalFailures.empty(); }));
    EXPECT_EQ(delegate_->provisionalFailures[0].domain, "LiranoWebEngine");
    EXPECT_FALSE(delegate_->provisionalFailures[0].cancelled);

    std::optional<Result<Json>> answer;
    view->evaluateJavaScript("1", [&](Result<Json> result) { answer = std::move(result); });
    // Unlike the failed load, the script's error is delivered inside the call, so no main loop
    // turn is needed before this check.
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    EXPECT_EQ(view->engineView(), nullptr);
    EXPECT_FALSE(view->url());
}

}  // namespace
}  // namespace lirano::gtk::testing
