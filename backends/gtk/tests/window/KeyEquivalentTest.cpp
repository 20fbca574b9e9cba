// Key equivalents in the real window with real key presses: the page sees
// them first and may keep them; only what it leaves goes to the menu item.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "GtkMenus.h"
#include "ShellWindow.h"
#include "WebViewSetup.h"
#include "support/Json.h"
#include "support/WindowTestSupport.h"
#include "support/X11Desktop.h"

namespace lirano::gtk::testing {
namespace {

// A page that keeps Ctrl+Z for its own undo and lets everything else pass,
// with a text field to edit.
constexpr const char* kPage = R"(<!doctype html><html><body>
<input id="field" value="hello world">
<script>
window.seen = [];
window.ownUndos = 0;
document.addEventListener('keydown', (event) => {
  if (!event.ctrlKey) return;
  seen.push(event.key);
  if (event.key === 'z' && document.activeElement !== document.getElementById('field')) {
    event.preventDefault();
    ownUndos += 1;
  }
});
</script></body></html>)";

MenuModel shellMenus() {
    const auto item = [](const char* key, const char* action, const char* equivalent) {
        return MenuItem{key, key, action, equivalent, equivalent[0] ? KeyModifier::Command : KeyModifier::None, false};
    };
    Menu application{"", {item("reconnect", "reconnectWorkspace", "r"), item("stopCapture", "stopVoiceCapture", "."),
                          MenuItem::makeSeparator(), item("quit", "terminate:", "q")}};
    Menu edit{"Edit", {item("undo", "undo:", "z"), item("cut", "cut:", "x"), item("copy", "copy:", "c"),
                       item("paste", "paste:", "v"), item("selectAll", "selectAll:", "a")}};
    return MenuModel{{application, edit}};
}

class KeyEquivalentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureGtk() || !haveX11Input())
            GTEST_SKIP() << "no X display with XTEST";
        app_ = gtk_application_new("pro.tamsel.lirano.music.keytest", G_APPLICATION_NON_UNIQUE);
        ASSERT_TRUE(g_application_register(G_APPLICATION(app_), nullptr, nullptr));
        menus_ = std::make_unique<GtkMenus>(app_, [] { return std::string("Lirano Music"); },
                                            [this]() -> GtkWidget* { return GTK_WIDGET(view_); });
        menus_->setMainMenu(shellMenus(), [this](const std::string& action) { actions_.push_back(action); });
        // Editing items run inside the menus; count them where they arrive.
        for (const char* editing : {"undo:", "copy:", "paste:", "selectAll:"}) {
            GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app_), GtkMenus::actionName(editing).c_str());
            ASSERT_NE(action, nullptr) << editing;
            g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer self) {
                                 static_cast<KeyEquivalentTest*>(self)->actions_.push_back(
                                     g_action_get_name(G_ACTION(action)));
                             }),
                             this);
        }
        window_ = std::make_unique<ShellWindow>(app_, WindowSpec{});
        menus_->attachShortcuts(window_->window());
        view_ = createWebView(testWebViewOptions());
        window_->setContent(GTK_WIDGET(view_));
        window_->makeKeyAndOrderFront();
        webkit_web_view_load_html(view_, kPage, "http://127.0.0.1/");
        ASSERT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(view_) && evaluate("document.readyState") == "complete"; }));
        ASSERT_TRUE(focusWindow(window_->window()));
    }
    void TearDown() override {
        window_.reset();
        menus_.reset();
        if (app_)
            g_object_unref(app_);
    }

    // The page's answer to `script`, as JSON text.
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
                char* json = jsc_value_to_json(value, 0);
                *answer = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            },
            &answer);
        spinUntil([&] { return answer.has_value(); });
        const std::string text = answer.value_or("timeout");
        // Plain strings come back quoted.
        return text.size() >= 2 && text.front() == '"' ? parseJson(text)->get<std::string>() : text;
    }
    void focusPage() {
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        ASSERT_TRUE(spinUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(view_)); }));
    }
    // Presses Ctrl with `key`, then waits until the page has seen it and
    // the engine's answer has come back (a second key behind it has arrived).
    void pressControl(unsigned long key) {
        const std::string before = evaluate("seen.length");
        pressChord(GTK_WIDGET(view_), {XK_Control_L, key});
        ASSERT_TRUE(spinUntil([&] { return evaluate("seen.length") != before; }, std::chrono::seconds(10)))
            << "the page never saw the key";
        settle();
    }
    void settle() { spinUntil([] { return false; }, std::chrono::milliseconds(400)); }

    GtkApplication* app_ = nullptr;
    std::unique_ptr<GtkMenus> menus_;
    std::unique_ptr<ShellWindow> window_;
    WebKitWebView* view_ = nullptr;
    std::vector<std::string> actions_;
};

TEST_F(KeyEquivalentTest, APageThatHandlesAKeyKeepsItFromTheMenu) {
    focusPage();
    evaluate("document.activeElement.blur(); true");
    pressControl(XK_z);
    EXPECT_EQ(evaluate("ownUndos"), "1") << "the page did not get Ctrl+Z first";
    EXPECT_TRUE(actions_.empty()) << "the undo item ran although the page kept the key: " << actions_.front();

    // A key the page leaves goes on to its item.
    pressControl(XK_r);
    EXPECT_EQ(evaluate("seen.join(',')"), "z,r");
    EXPECT_EQ(actions_, (std::vector<std::string>{"reconnectWorkspace"}));
    // WebKitGTK keeps Ctrl+. for its emoji chooser whatever the page does, so
    // the item runs as the key goes in, once, and the page still sees it.
    pressControl(XK_period);
    EXPECT_EQ(evaluate("seen.join(',')"), "z,r,.");
    EXPECT_EQ(actions_, (std::vector<std::string>{"reconnectWorkspace", "stopVoiceCapture"}));
}

TEST_F(KeyEquivalentTest, EditingKeysInATextFieldEditTheField) {
    focusPage();
    evaluate("const f = document.getElementById('field'); f.focus(); f.setSelectionRange(0, 0); true");
    pressControl(XK_a);
    EXPECT_EQ(evaluate("[field.selectionStart, field.selectionEnd].join(',')"), "0,11") << "Ctrl+A did not select the field";
    pressControl(XK_c);
    evaluate("field.setSelectionRange(11, 11); true");
    pressControl(XK_v);
    EXPECT_TRUE(spinUntil([&] { return evaluate("field.value") == "hello worldhello world"; }, std::chrono::seconds(5)))
        << "Ctrl+C then Ctrl+V did not paste the copied text: " << evaluate("field.value");
    // The field edited itself; the menu's editing items never ran.
    EXPECT_TRUE(actions_.empty()) << actions_.front();
}

TEST_F(KeyEquivalentTest, QuitWorksFromATextFieldAndFromOutsideThePage) {
    focusPage();
    evaluate("field.focus(); true");
    pressControl(XK_q);
    EXPECT_EQ(actions_, (std::vector<std::string>{"terminate:"}));

    // Nothing in the window has the focus (the launch screen covers the page).
    gtk_window_set_focus(window_->window(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return !gtk_widget_has_focus(GTK_WIDGET(view_)); }));
    pressChord(GTK_WIDGET(view_), {XK_Control_L, XK_q});
    EXPECT_TRUE(spinUntil([&] { return actions_.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(actions_.back(), "terminate:");
    settle();
    EXPECT_EQ(actions_.size(), 2u) << "one press ran the item more than once";
    pressChord(GTK_WIDGET(view_), {XK_Control_L, XK_period});
    EXPECT_TRUE(spinUntil([&] { return actions_.size() == 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(actions_.back(), "stopVoiceCapture");
}

TEST_F(KeyEquivalentTest, F10OpensTheMenusAndTheArrowKeysAndReturnRunAnItem) {
    // From the page as from anywhere in the window: F10 opens the first menu.
    focusPage();
    const auto key = [&](unsigned long keysym) {
        pressChord(GTK_WIDGET(view_), {keysym});
        settle();
    };
    // It opens with its first item chosen.
    key(XK_F10);
    key(XK_Return);
    EXPECT_TRUE(spinUntil([&] { return !actions_.empty(); }, std::chrono::seconds(5))) << "no item ran";
    EXPECT_EQ(actions_, (std::vector<std::string>{"reconnectWorkspace"}));
    // The arrow keys move to the next menu and along its items.
    key(XK_F10);
    key(XK_Right);
    key(XK_Down);
    key(XK_Down);
    key(XK_Return);
    EXPECT_TRUE(spinUntil([&] { return actions_.size() == 2; }, std::chrono::seconds(5))) << "no item ran";
    EXPECT_EQ(actions_.back(), GtkMenus::actionName("copy:"));
    // Escape closes a menu without running anything.
    key(XK_F10);
    key(XK_Escape);
    key(XK_Escape);
    settle();
    EXPECT_EQ(actions_.size(), 2u);
}

}  // namespace
}  // namespace lirano::gtk::testing
