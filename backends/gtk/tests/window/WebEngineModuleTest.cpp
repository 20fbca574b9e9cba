// The web engine as the program gets it: the module of the built bundle,
// loaded on a worker thread or at once when a view is needed first, behind
// the web view the application object holds from the start.
#include <gtest/gtest.h>

#include <memory>

#include "DeferredWebView.h"
#include "WebEngineLoader.h"
#include "support/LoopbackHttpServer.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

class RecordingDelegate final : public WebViewDelegate {
public:
    int finishedLoads = 0;
    std::vector<Error> provisionalFailures;
    std::vector<ScriptMessage> messages;

    void decidePolicyForNavigationAction(const NavigationAction&, std::function<void(NavigationPolicy)> decide) override {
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
        reply({Json{{"seen", message.name}}, std::nullopt});
    }
};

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
        if (window_)
            gtk_window_destroy(GTK_WINDOW(window_));
    }
    // The program's arrangement: the view the application holds, made from the loader's engine.
    std::shared_ptr<DeferredWebView> deferredView(WebEngineLoader& loader) {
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

    ASSERT_NE(view->engineView(), nullptr);
    show(*view->engineView());
    view->load(*Url::parse(server_.origin() + "/"), 30);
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
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, Json(2));
    EXPECT_EQ(ready, 1);
}

TEST_F(WebEngineModuleTest, AViewNeededBeforeTheBackgroundLoadHasEndedIsMadeAtOnce) {
    WebEngineLoader loader(LIRANO_TEST_WEB_ENGINE_MODULE);
    auto view = deferredView(loader);
    int ready = 0;
    loader.loadInBackground([&](WebEngine*) { ++ready; });
    view->load(*Url::parse(server_.origin() + "/"), 30);
    EXPECT_TRUE(view->created());
    ASSERT_NE(view->engineView(), nullptr);
    show(*view->engineView());
    ASSERT_TRUE(spinUntil([&] { return delegate_->finishedLoads > 0 && ready > 0; }));
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(delegate_->provisionalFailures.empty());
}

TEST_F(WebEngineModuleTest, WithoutTheModuleLoadsFailAsProvisionalNavigationsAndScriptsGetAnError) {
    WebEngineLoader loader("/nonexistent/Contents/PlugIns/lirano-web.so");
    auto view = deferredView(loader);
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
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    EXPECT_EQ(view->engineView(), nullptr);
    EXPECT_FALSE(view->url());
}

}  // namespace
}  // namespace lirano::gtk::testing
