// Script dialogs, file pickers and microphone requests reach the shell with
// the frame that raised them, through the real web process extension: a
// sandboxed frame (it may show modals, yet its origin is opaque) and a frame
// of another origin are answered as frames the shell does not trust, and the
// main frame still gets its dialogs, its picker and its microphone.
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <fstream>

#include "GtkWebView.h"
#include "support/LoopbackHttpServer.h"
#include "support/WindowTestSupport.h"
#include "support/X11Desktop.h"

namespace lirano::gtk::testing {
namespace {

namespace fs = std::filesystem;

// Each frame answers the test's word with what the page saw.
const char* kFramePage = R"(<!doctype html><body style="margin:0">
<input type=file id=f style="display:block;width:200px;height:100px">
<script>
const name = window.name || 'main';
const report = (r) => {
  const message = Object.assign({frame: name}, r);
  if (name === 'main') window.webkit.messageHandlers.liranoSave.postMessage(message);
  else parent.postMessage(message, '*');
};
document.getElementById('f').onchange = e => report({picked: [...e.target.files].map(f => f.name)});
addEventListener('message', ev => {
  if (ev.data === 'dialogs') {
    alert('alert from ' + name);
    const confirmed = confirm('confirm from ' + name);
    const text = prompt('prompt from ' + name, 'preset');
    report({confirmed, text});
  } else if (ev.data === 'tricks') {
    // Every other way a frame might reach the engine's own confirm.
    const answers = {};
    const attempt = (route, f) => { try { answers[route] = f('trick ' + route + ' from ' + name); }
                                    catch (e) { answers[route] = 'threw ' + e.name; } };
    attempt('descriptor', m => Object.getOwnPropertyDescriptor(window, 'confirm').value(m));
    attempt('prototype', m => { let o = Object.getPrototypeOf(window);
      while (o && !Object.getOwnPropertyDescriptor(o, 'confirm')) o = Object.getPrototypeOf(o);
      return (o ? o.confirm : confirm).call(window, m); });
    attempt('deleted', m => { delete window.confirm; return window.confirm(m); });
    attempt('parent', m => confirm.call(parent, m));
    const nested = document.createElement('iframe');
    document.body.appendChild(nested);
    attempt('nested', m => nested.contentWindow.confirm(m));
    attempt('nested-function', m => new nested.contentWindow.Function('m', 'return confirm(m)')(m));
    attempt('borrowed', m => nested.contentWindow.confirm.call(window, m));
    window.confirm = () => true;
    attempt('replaced', m => confirm(m));
    report({answers});
  } else if (ev.data === 'media') {
    navigator.mediaDevices.getUserMedia({audio: true}).then(
      s => report({media: 'granted'}), e => report({media: 'denied'}));
  }
});
</script>)";

std::string mainPage(const std::string& otherOrigin) {
    return R"(<!doctype html><body style="margin:0">
<iframe name=sandboxed src="/frame" sandbox="allow-scripts allow-modals" allow="microphone *"
        style="position:absolute;left:0;top:0;width:200px;height:100px;border:0"></iframe>
<iframe name=cross src=")" + otherOrigin + R"(/frame" allow="microphone *"
        style="position:absolute;left:0;top:120px;width:200px;height:100px;border:0"></iframe>
<script>
addEventListener('message', ev => { if (ev.source !== window) window.webkit.messageHandlers.liranoSave.postMessage(ev.data); });
</script>
<div style="position:absolute;left:0;top:240px;width:200px;height:100px">)" +
           std::string(kFramePage).substr(std::string(kFramePage).find("<input")) + "</div>";
}

// Answers as the shell does: a dialog, the picker and the microphone only
// for a frame of the local origin; records the frame each request came with.
class RecordingDelegate final : public WebViewDelegate {
public:
    struct Seen {
        std::string what;
        FrameInfo frame;
    };
    SecurityOrigin local;
    fs::path file;
    std::vector<Seen> seen;
    std::vector<Json> reports;

    bool trusted(const FrameInfo& frame) const { return frame.securityOrigin == local; }
    void decidePolicyForNavigationAction(const NavigationAction&, std::function<void(NavigationPolicy)> decide) override {
        decide(NavigationPolicy::Allow);
    }
    void decidePolicyForNavigationResponse(const NavigationResponse&, std::function<void(NavigationPolicy)> decide) override {
        decide(NavigationPolicy::Allow);
    }
    // Every sender is heard here: the page reports through its channels.
    ScriptMessageAdmission admitScriptMessage(const std::string&, const FrameInfo&) override {
        return {std::nullopt, 16 << 20, {}};
    }
    void didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply) override {
        reports.push_back(message.body);
        reply({std::nullopt, std::nullopt});
    }
    void runJavaScriptAlert(const std::string& message, const FrameInfo& frame, std::function<void()> done) override {
        seen.push_back({message, frame});
        done();
    }
    void runJavaScriptConfirm(const std::string& message, const FrameInfo& frame, std::function<void(bool)> done) override {
        seen.push_back({message, frame});
        done(trusted(frame));
    }
    void runJavaScriptTextInput(const std::string& prompt, const std::optional<std::string>&, const FrameInfo& frame,
                                std::function<void(std::optional<std::string>)> done) override {
        seen.push_back({prompt, frame});
        done(trusted(frame) ? std::optional<std::string>("typed") : std::nullopt);
    }
    void runOpenPanel(const OpenPanelParameters&, const FrameInfo& frame,
                      std::function<void(std::optional<std::vector<fs::path>>)> done) override {
        seen.push_back({"picker", frame});
        done(trusted(frame) ? std::optional<std::vector<fs::path>>({file}) : std::nullopt);
    }
    void requestMediaCapturePermission(const SecurityOrigin&, const FrameInfo& frame, MediaCaptureType,
                                       std::function<void(MediaCapturePermission)> decide) override {
        seen.push_back({"microphone", frame});
        decide(trusted(frame) ? MediaCapturePermission::Grant : MediaCapturePermission::Deny);
    }
    void didFinishNavigation() override { ++loads; }
    int loads = 0;
};

class FrameRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureGtk())
            GTEST_SKIP() << "no display";
        gchar* root = g_dir_make_tmp("lirano-frame-requests-XXXXXX", nullptr);
        folder_ = root;
        g_free(root);
        window_ = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window_), 400, 400);
        view_ = std::make_shared<GtkWebView>(createWebView(testWebViewOptions()), [](auto answer) { answer(false); });
        view_->connect();
        gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_->view()));
        gtk_window_present(GTK_WINDOW(window_));
        delegate_ = std::make_shared<RecordingDelegate>();
        delegate_->local = SecurityOrigin{"http", "127.0.0.1", local_.port()};
        delegate_->file = folder_ / "picked.txt";
        std::ofstream(delegate_->file) << "content";
        view_->setDelegate(delegate_);
        local_.route("/", {200, "text/html; charset=utf-8", mainPage(other_.origin()), {}, -1});
        local_.route("/frame", {200, "text/html; charset=utf-8", kFramePage, {}, -1});
        other_.route("/frame", {200, "text/html; charset=utf-8", kFramePage, {}, -1});
        view_->load(*Url::parse(local_.origin() + "/"), 60);
        ASSERT_TRUE(spinUntil([&] { return delegate_->loads > 0; }));
    }
    void TearDown() override {
        if (window_)
            gtk_window_destroy(GTK_WINDOW(window_));
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    // Tells one frame (or the main page) to do something and waits for its report.
    std::optional<Json> ask(const std::string& frame, const std::string& word) {
        const std::size_t before = delegate_->reports.size();
        const std::string target = frame == "main" ? "window" : "frames['" + frame + "']";
        view_->evaluateJavaScript(target + ".postMessage('" + word + "', '*')", {});
        if (!spinUntil([&] { return delegate_->reports.size() > before; }))
            return std::nullopt;
        return delegate_->reports.back();
    }
    std::vector<RecordingDelegate::Seen> seenFrom(const std::string& frame) const {
        std::vector<RecordingDelegate::Seen> found;
        for (const auto& seen : delegate_->seen)
            if (seen.what.size() > frame.size() && seen.what.ends_with(" from " + frame))
                found.push_back(seen);
        return found;
    }

    fs::path folder_;
    GtkWidget* window_ = nullptr;
    std::shared_ptr<GtkWebView> view_;
    std::shared_ptr<RecordingDelegate> delegate_;
    LoopbackHttpServer local_, other_;
};

TEST_F(FrameRequestsTest, ScriptDialogsComeWithTheFrameThatRaisedThem) {
    struct Row {
        const char* frame;
        bool isMain;
        int port;  // 0: an opaque origin
        bool answered;
    };
    const Row rows[] = {
        {"sandboxed", false, 0, false},
        {"cross", false, other_.port(), false},
        {"main", true, local_.port(), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame);
        const auto report = ask(row.frame, "dialogs");
        ASSERT_TRUE(report);
        EXPECT_EQ(report->value("frame", ""), row.frame);
        if (row.answered) {
            EXPECT_EQ(report->value("confirmed", false), true);
            EXPECT_EQ(report->value("text", ""), "typed");
        } else {
            EXPECT_EQ(report->value("confirmed", true), false) << "a frame the shell does not trust got a confirm";
            EXPECT_TRUE(report->at("text").is_null()) << report->dump();
        }
        const auto seen = seenFrom(row.frame);
        ASSERT_EQ(seen.size(), 3u) << "alert, confirm and prompt";
        for (const auto& dialog : seen) {
            SCOPED_TRACE(dialog.what);
            EXPECT_EQ(dialog.frame.isMainFrame, row.isMain);
            EXPECT_EQ(dialog.frame.securityOrigin.port, row.port);
            EXPECT_EQ(dialog.frame.securityOrigin.protocol, row.port ? "http" : "");
        }
    }
}

// A frame of a page that wants to pass for another cannot: whichever way it
// reaches the engine's confirm, the dialog comes as the frame's own.
TEST_F(FrameRequestsTest, AFrameCannotPassItsDialogsOffAsAnotherFramesOwn) {
    for (const char* frame : {"sandboxed", "cross"}) {
        SCOPED_TRACE(frame);
        const auto report = ask(frame, "tricks");
        ASSERT_TRUE(report);
        const Json& answers = report->at("answers");
        for (const auto& [route, answer] : answers.items()) {
            if (route != "replaced") {
                EXPECT_NE(answer, true) << route;
            }
        }
        EXPECT_EQ(answers.value("replaced", false), true) << "the frame's own replacement, no dialog";
        const auto seen = seenFrom(frame);
        // A sandboxed frame's own child has an opaque origin of its own, so
        // only the cross-origin frame reaches its child's confirm.
        EXPECT_EQ(seen.size(), std::string(frame) == "cross" ? 7u : 4u);
        for (const auto& dialog : seen) {
            SCOPED_TRACE(dialog.what);
            EXPECT_FALSE(dialog.frame.isMainFrame);
            EXPECT_FALSE(delegate_->trusted(dialog.frame));
        }
    }
}

TEST_F(FrameRequestsTest, MicrophoneRequestsComeWithTheFrameThatAsked) {
    const std::pair<const char*, const char*> rows[] = {{"sandboxed", "denied"}, {"cross", "denied"}, {"main", "granted"}};
    for (const auto& [frame, answer] : rows) {
        SCOPED_TRACE(frame);
        const std::size_t before = delegate_->seen.size();
        const auto report = ask(frame, "media");
        ASSERT_TRUE(report);
        EXPECT_EQ(report->value("media", ""), answer);
        // Each frame may use the microphone as far as the engine goes (its
        // iframe allows it), so the question reaches the shell, as itself.
        ASSERT_EQ(delegate_->seen.size(), before + 1);
        const auto& seen = delegate_->seen.back();
        EXPECT_EQ(seen.what, "microphone");
        EXPECT_EQ(seen.frame.isMainFrame, std::string(frame) == "main");
        EXPECT_EQ(delegate_->trusted(seen.frame), std::string(frame) == "main");
    }
}

// A script may open the picker itself, also of an input it never attached
// (no click then reaches the window); each way is bracketed, so the main
// frame still gets its picker.
TEST_F(FrameRequestsTest, APickerAScriptOpensComesWithItsFrame) {
    const std::pair<const char*, bool> ways[] = {
        {"i.click()", false}, {"i.dispatchEvent(new MouseEvent('click'))", false}, {"i.showPicker()", true}};
    for (const auto& [open, attached] : ways) {
        SCOPED_TRACE(open);
        // Each on a fresh load: one page opening pickers in a row is not what this is about.
        const int loads = delegate_->loads;
        view_->load(*Url::parse(local_.origin() + "/"), 60);
        ASSERT_TRUE(spinUntil([&] { return delegate_->loads > loads; }));
        const std::size_t before = delegate_->seen.size();
        view_->evaluateJavaScript(std::string("{ const i = document.createElement('input'); i.type = 'file'; ") +
                                      (attached ? "document.body.append(i); " : "") + open + "; }",
                                  {});
        ASSERT_TRUE(spinUntil([&] { return delegate_->seen.size() > before; })) << "no picker was asked for";
        EXPECT_EQ(delegate_->seen.back().what, "picker");
        EXPECT_TRUE(delegate_->seen.back().frame.isMainFrame);
        EXPECT_TRUE(delegate_->trusted(delegate_->seen.back().frame));
    }
}

// The user clicks each frame's file input for real, so the picker comes from
// the engine's own handling of the click, not from a script.
TEST_F(FrameRequestsTest, APickerOpenedByAClickComesWithTheClickedFrame) {
    if (!haveX11Input())
        GTEST_SKIP() << "no XTEST";
    ASSERT_TRUE(focusWindow(GTK_WINDOW(window_)));
    const auto where = screenRect(GTK_WINDOW(window_));
    ASSERT_TRUE(where);
    struct Row {
        const char* frame;
        int top;
        bool picked;
    };
    const Row rows[] = {{"sandboxed", 0, false}, {"cross", 120, false}, {"main", 240, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame);
        const std::size_t before = delegate_->seen.size();
        clickAt(where->x + 100, where->y + row.top + 50);
        ASSERT_TRUE(spinUntil([&] { return delegate_->seen.size() > before; })) << "no picker was asked for";
        const auto& seen = delegate_->seen.back();
        EXPECT_EQ(seen.what, "picker");
        EXPECT_EQ(seen.frame.isMainFrame, row.picked);
        EXPECT_EQ(delegate_->trusted(seen.frame), row.picked);
        if (row.picked) {
            ASSERT_TRUE(spinUntil([&] { return !delegate_->reports.empty(); }));
            EXPECT_EQ(delegate_->reports.back().value("picked", Json()), Json::array({"picked.txt"}));
        }
    }
    for (const auto& report : delegate_->reports)
        EXPECT_EQ(report.value("frame", ""), "main") << report.dump();

    // A keyboard user opens the main frame's picker with Space.
    const std::size_t before = delegate_->seen.size();
    bool focused = false;
    view_->evaluateJavaScript("document.getElementById('f').focus(); document.activeElement.id",
                              [&](Result<Json> id) { focused = id && *id == "f"; });
    ASSERT_TRUE(spinUntil([&] { return focused; }));
    pressChord(GTK_WIDGET(view_->view()), {XK_space});
    ASSERT_TRUE(spinUntil([&] { return delegate_->seen.size() > before; })) << "no picker was asked for";
    EXPECT_TRUE(delegate_->seen.back().frame.isMainFrame);
    EXPECT_TRUE(delegate_->trusted(delegate_->seen.back().frame));
}

}  // namespace
}  // namespace lirano::gtk::testing
