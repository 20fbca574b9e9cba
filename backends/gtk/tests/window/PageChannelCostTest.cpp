// What a hostile frame and a crashing web process may cost the UI process,
// through the real extension, the real page channels and the core's own
// channel rules: a refused frame's message costs its refusal, rings go only
// to frames that may save, and a ring goes when its web process goes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

#include "GlibMainQueue.h"
#include "GtkWebView.h"
#include "StateForTests.h"
#include "app/BrowserDelegate.h"
#include "app/MusicApplication.h"
#include "platform/posix/PosixSystemInfo.h"
#include "support/LoopbackHttpServer.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

// The core's channel rules for the page channels; every other engine event
// gets the refusing default (a test of the channels, not of the workspace).
class ChannelsOnly final : public WebViewDelegate {
public:
    explicit ChannelsOnly(std::weak_ptr<MusicApplication> app) : channels_(std::move(app)) {}
    ScriptMessageAdmission admitScriptMessage(const std::string& channel, const FrameInfo& frame) override {
        return channels_.admitScriptMessage(channel, frame);
    }
    void didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply) override {
        channels_.didReceiveScriptMessage(message, std::move(reply));
    }
    void decidePolicyForNavigationAction(const NavigationAction&, std::function<void(NavigationPolicy)> decide) override {
        decide(NavigationPolicy::Allow);
    }
    void decidePolicyForNavigationResponse(const NavigationResponse&, std::function<void(NavigationPolicy)> decide) override {
        decide(NavigationPolicy::Allow);
    }

private:
    BrowserDelegate channels_;
};

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class PageChannelCostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureGtk())
            GTEST_SKIP() << "no display";
        Platform platform;
        platform.system = &system;
        platform.mainQueue = &queue;
        app = std::make_shared<MusicApplication>(platform);
        StateForTests::write(app->connection).origin = Url::parse(server.origin());
        window = gtk_window_new();
        view = std::make_shared<GtkWebView>(createWebView(testWebViewOptions()), nullptr);
        view->connect();
        view->setDelegate(std::make_shared<ChannelsOnly>(app));
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view->view()));
        gtk_window_present(GTK_WINDOW(window));
    }
    void TearDown() override {
        if (window)
            gtk_window_destroy(GTK_WINDOW(window));
    }
    std::string title() const {
        const char* text = webkit_web_view_get_title(const_cast<GtkWebView&>(*view).view());
        return text ? text : "";
    }
    const PageChannelHost& channels() const { return *view->channels(); }

    LoopbackHttpServer server;
    PosixSystemInfo system;
    GlibMainQueue queue;
    std::shared_ptr<MusicApplication> app;
    GtkWidget* window = nullptr;
    std::shared_ptr<GtkWebView> view;
};

// A sandboxed frame (origin "null", which every channel refuses) posts a
// 64 MiB array to the language channel and large ones nested in a save
// body; each gets its channel's refusal, the UI process's peak grows by far
// less than the bytes would cost spread out (gigabytes), and no ring is made
// for it. The local main frame then gets a ring, and its own oversized
// bodies the save channel's refusal unread: one too large for any channel is
// never even sent, one within that but over the channel's budget is refused
// before it is converted.
TEST_F(PageChannelCostTest, ARefusedFramesLargeArraysCostOnlyTheirRefusal) {
    server.route("/", {200, "text/html; charset=utf-8", R"(<!doctype html><body><script>
const answers = {};
const settle = (p) => p.then(v => v === undefined ? 'nothing' : JSON.stringify(v), e => 'error:' + e.message);
window.addEventListener('message', async (ev) => {
  Object.assign(answers, ev.data);
  const save = (body) => settle(window.webkit.messageHandlers.liranoSave.postMessage(body));
  await save({op: 'chunk', id: 'none', offset: 0, data: new Uint8Array(131072)});
  answers.mainRing = await save({op: 'chunk', id: 'none', offset: 0, data: new Uint8Array(131072)});
  answers.mainLarge = await save({op: 'chunk', id: 'none', offset: 0, data: new Uint8Array(64 << 20)});
  // Small enough for the web process to send, too large for the channel.
  answers.mainOver = await save({op: 'chunk', id: 'none', offset: 0, data: new Uint8Array(2 << 20)});
  answers.mainOverText = await save({op: 'chunk', id: 'none', offset: 0, data: 'A'.repeat(3 << 20)});
  document.title = JSON.stringify(answers);
});
const child = document.createElement('iframe');
child.setAttribute('sandbox', 'allow-scripts');
child.srcdoc = `<script>
const settle = (p) => p.then(v => v === undefined ? 'nothing' : JSON.stringify(v), e => 'error:' + e.message);
(async () => {
  const h = window.webkit.messageHandlers;
  const answers = {};
  answers.locale = await settle(h.liranoInterfaceLocale.postMessage(new Uint8Array(64 << 20)));
  answers.nested = await settle(h.liranoSave.postMessage({op: 'start', name: [[{deep: new Uint8Array(16 << 20)}]]}));
  answers.ring = await settle(h.liranoSave.postMessage({op: 'chunk', data: new Uint8Array(131072)}));
  answers.capture = await settle(h.liranoCapture.postMessage({op: 'stop', data: new Uint8Array(8 << 20)}));
  parent.postMessage(answers, '*');
})();
<\/script>`;
document.body.appendChild(child);
</script>)", {}, -1});
    const long before = peakKiB();
    webkit_web_view_load_uri(view->view(), (server.origin() + "/").c_str());
    // Only a guard against a hang: the answers themselves are what is checked.
    ASSERT_TRUE(spinUntil([&] { return title().rfind("{", 0) == 0; }, std::chrono::minutes(2))) << title();
    const long grown = peakKiB() - before;
    const auto answers = parseJson(title());
    ASSERT_TRUE(answers) << title();
    EXPECT_EQ(answers->value("locale", ""), "nothing");
    EXPECT_EQ(answers->value("nested", ""), "error:不允许此来源保存文件。");
    EXPECT_EQ(answers->value("ring", ""), "error:不允许此来源保存文件。");
    EXPECT_EQ(answers->value("capture", ""), "error:只允许当前本机窗口采集音色。");
    EXPECT_EQ(answers->value("mainRing", ""), "error:导出数据不完整或格式无效，原作品保留。");
    for (const char* over : {"mainLarge", "mainOver", "mainOverText"})
        EXPECT_EQ(answers->value(over, ""), "error:导出数据不完整或格式无效，原作品保留。") << over;
    // 88 MiB were posted on refused channels; spread into a member each
    // they cost the UI process some 9 GB.
    EXPECT_LT(grown, 600L * 1024) << "the UI process grew by " << grown / 1024 << " MiB";
    std::printf("UI peak grew by %ld MiB for 88 MiB of refused arrays and 69 MiB of oversized bodies\n", grown / 1024);
    EXPECT_EQ(channels().sharedRings(), 1u) << "one ring, the main frame's";
    EXPECT_EQ(channels().ringMessages(), 1u);
}

// After every end of the view's web process (more ends than a view has
// rings) the reloaded page's large arrays still cross through a ring: the
// ended process's ring was released when it went.
TEST_F(PageChannelCostTest, EveryWebProcessEndReleasesItsRing) {
    // The first large array asks for the ring and travels in its message;
    // the second, once the ring is there, through it.
    server.route("/", {200, "text/html; charset=utf-8", R"(<!doctype html><script>
const post = () => window.webkit.messageHandlers.liranoSave.postMessage(
  {op: 'chunk', id: 'none', offset: 0, data: new Uint8Array(131072)}).catch(e => e.message);
post().then(post).then(text => { document.title = 'answered:' + text; });
</script>)", {}, -1});
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        webkit_web_view_load_uri(view->view(), (server.origin() + "/").c_str());
        ASSERT_TRUE(spinUntil([&] { return title().rfind("answered:", 0) == 0; }, std::chrono::minutes(1)));
        EXPECT_EQ(title(), "answered:导出数据不完整或格式无效，原作品保留。");
        EXPECT_EQ(channels().ringMessages(), static_cast<std::size_t>(round + 1)) << "the array did not use a ring";
        EXPECT_EQ(channels().sharedRings(), 1u);
        webkit_web_view_terminate_web_process(view->view());
        ASSERT_TRUE(spinUntil([&] { return channels().sharedRings() == 0; }, std::chrono::seconds(30)))
            << "the ended process's ring stayed";
        webkit_web_view_load_uri(view->view(), "about:blank");
        ASSERT_TRUE(spinUntil([&] { return title().empty(); }));
    }
}

}  // namespace
}  // namespace lirano::gtk::testing
