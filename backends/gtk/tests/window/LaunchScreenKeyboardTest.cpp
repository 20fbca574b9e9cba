// The keyboard while the launch screen covers the page, with real key
// presses: the page beneath gets no key at all, a failure's retry button
// has the focus so Tab and Return press it, and once the screen goes the
// keys are the page's again.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "GtkLaunchSurface.h"
#include "ShellWindow.h"
#include "WebViewSetup.h"
#include "launch/MusicLaunchView.h"
#include "support/WindowTestSupport.h"
#include "support/X11Desktop.h"

namespace lirano::gtk::testing {
namespace {

// A page with a text field that has the focus, counting every key it sees.
constexpr const char* kPage = R"(<!doctype html><html><body>
<input id="field" autofocus>
<script>
window.keys = [];
for (const kind of ['keydown', 'keypress', 'keyup'])
  document.addEventListener(kind, (event) => keys.push(kind + ':' + event.key), true);
</script></body></html>)";

// Builds the three states the test walks through: (true, false) is starting, (true, true) a
// failure, (false, false) the screen gone. The failure flag alone picks the message and its colour
// and unhides retry.
LaunchScreenState screen(bool visible, bool failure) {
    LaunchScreenState s;
    s.visible = visible;
    s.brand = "Lirano Music";
    s.message = failure ? "尚未选择存储位置。" : "正在启动本机服务…";
    s.failure = failure;
    s.messageColor = failure ? MusicLaunchView::failureMessageColor : MusicLaunchView::normalMessageColor;
    s.stages = {{"○  启动服务", MusicLaunchView::currentStageColor}, {"○  连接工作区", MusicLaunchView::waitingStageColor},
                {"○  准备创作", MusicLaunchView::waitingStageColor}};
    s.currentStage = "启动服务";
    s.retryTitle = "重新连接本机服务";
    s.retryHidden = !failure;
    s.shimmerX = MusicLaunchView::restingShimmerX;
    return s;
}

class LaunchScreenKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureGtk() || !haveX11Input())
            GTEST_SKIP() << "no X display with XTEST";
        app_ = gtk_application_new("pro.tamsel.lirano.music.launchkeys", G_APPLICATION_NON_UNIQUE);
        // Registered by hand because nothing here runs the application's own main loop; spinUntil
        // drives the events instead.
        ASSERT_TRUE(g_application_register(G_APPLICATION(app_), nullptr, nullptr));
        // As the program builds it: the launch screen over the window first,
        // the web view put beneath it later.
        window_ = std::make_unique<ShellWindow>(app_, WindowSpec{});
        surface_ = std::make_unique<GtkLaunchSurface>(MusicLaunchView::look());
        surface_->onRetryPressed([this] { ++retries_; });
        surface_->render(screen(true, false));
        window_->addOverlay(surface_->widget());
        window_->makeKeyAndOrderFront();
        view_ = createWebView(testWebViewOptions());
        window_->setContent(GTK_WIDGET(view_));
        webkit_web_view_load_html(view_, kPage, "http://127.0.0.1/");
        // The key listeners exist only once the page's script has run, so a key pressed before
        // this point could go uncounted.
        ASSERT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(view_) && evaluate("document.readyState") == "complete"; }));
        ASSERT_TRUE(focusWindow(window_->window()));
    }
    // Runs after a skipped or failed SetUp too, when some members may still be null. The window
    // goes before the surface whose widget it shows, and the application reference goes last.
    void TearDown() override {
        window_.reset();
        surface_.reset();
        if (app_)
            g_object_unref(app_);
    }

    // Turns WebKit's asynchronous call into a plain one by spinning until the callback fills the
    // answer. The result is the value's string form, so an empty array joined gives "", while a
    // failed script gives "error: ..." and cannot pass for an empty answer.
    std::string evaluate(const std::string& script) {
        std::optional<std::string> answer;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* answer = static_cast<std::optional<std::string>*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (!value) {
                    *answer = std::string("error: ") + (error ? error->message : "");
                    g_clear_error(&error);
                    return;
                }
                char* text = jsc_value_to_string(value);
                *answer = text ? text : "";
                g_free(text);
                g_object_unref(value);
            },
            &answer);
        spinUntil([&] { return answer.has_value(); });
        return answer.value_or("timeout");
    }
    void press(unsigned long key) {
        pressChord(GTK_WIDGET(view_), {key});
        settle();
    }
    // The condition is never true, so this handles events for the full 400 ms. Checks that
    // something did not happen have no condition to wait for.
    void settle() { spinUntil([] { return false; }, std::chrono::milliseconds(400)); }
    GtkWidget* focus() const { return gtk_window_get_focus(window_->window()); }
    // The focus may sit on a widget inside the web view, so descendants count too; no focus at all
    // counts as outside the page.
    bool focusInPage() const {
        GtkWidget* widget = focus();
        return widget && (widget == GTK_WIDGET(view_) || gtk_widget_is_ancestor(widget, GTK_WIDGET(view_)));
    }

    GtkApplication* app_ = nullptr;
    std::unique_ptr<ShellWindow> window_;
    std::unique_ptr<GtkLaunchSurface> surface_;
    WebKitWebView* view_ = nullptr;
    int retries_ = 0;
};

TEST_F(LaunchScreenKeyboardTest, AtAFailureTabAndReturnPressRetryAndThePageGetsNoKey) {
    // While the screen starts, keys go nowhere near the page.
    EXPECT_FALSE(focusInPage());
    EXPECT_FALSE(gtk_widget_grab_focus(GTK_WIDGET(view_))) << "the covered page could take the focus";
    press(XK_Tab);
    // Retry is still hidden, so Space must press nothing: a press here would make the count 2
    // after Return below, where exactly 1 is expected.
    press(XK_space);
    EXPECT_FALSE(focusInPage()) << "Tab moved into the covered page";

    surface_->render(screen(true, true));
    settle();
    // Fatal, because the failure message below reads the type name of the focused widget.
    ASSERT_NE(focus(), nullptr);
    EXPECT_TRUE(GTK_IS_BUTTON(focus())) << "the retry button did not take the focus: "
                                        << G_OBJECT_TYPE_NAME(focus());
    press(XK_Tab);
    EXPECT_TRUE(focus() && GTK_IS_BUTTON(focus())) << "Tab left the retry button for the covered page";
    press(XK_Return);
    EXPECT_TRUE(spinUntil([&] { return retries_ == 1; }, std::chrono::seconds(5))) << "Return did not press retry";
    press(XK_space);
    EXPECT_TRUE(spinUntil([&] { return retries_ == 2; }, std::chrono::seconds(5))) << "Space did not press retry";
    // The page records keydown, keypress and keyup from its load on, so this also covers the Tab
    // and Space sent while the screen was starting.
    EXPECT_EQ(evaluate("keys.join(',')"), "") << "keys reached the page under the launch screen";

    // The screen goes: the focus and the keys are the page's again.
    surface_->render(screen(false, false));
    settle();
    EXPECT_TRUE(focusInPage()) << "the focus did not return to the page";
    // Window focus and page focus are separate: the web view holds the first by now, and this puts
    // the second in the field.
    evaluate("document.getElementById('field').focus(); 0");
    press(XK_x);
    // An exact match also shows that no earlier key, such as a Space, was left in the field.
    EXPECT_TRUE(spinUntil([&] { return evaluate("document.getElementById('field').value") == "x"; },
                          std::chrono::seconds(5)))
        << "the page does not get keys once the screen is gone: " << evaluate("keys.join(',')");
    // Still the two presses from Return and Space: the x went to the page without pressing retry.
    EXPECT_EQ(retries_, 2);
}

}  // namespace
}  // namespace lirano::gtk::testing
