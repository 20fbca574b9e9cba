// The desktop's own dialogs, shown for real (no test hooks): the about
// panel, the share picker and the save panel each open over the main
// window, say what they are asked to, and close again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "GObjectPtr.h"
#include "GtkPanels.h"
#include "GtkSharePicker.h"
#include "GtkUserInterface.h"
#include "ShellWindow.h"
#include "platform/Workspace.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

namespace fs = std::filesystem;

// Opens dialogs over the main window of a registered application and examines them as ordinary GTK
// toplevels, without help from the classes that made them. A test takes a snapshot of the
// toplevels, asks for its dialog, and lets awaitNewWindow pick the window that the snapshot lacks;
// textsOf then gathers what it says, and closes or a dialog response ends it. The snapshot has to
// come before the request, or the new dialog would count as an old window. The save and folder
// panels answer through callbacks, which the tests await by running the main loop.
std::vector<GtkWindow*> toplevels() {
    std::vector<GtkWindow*> windows;
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(list, i));
        windows.push_back(window);
        // The list model hands out a new reference, which is given back at once. The vector
        // therefore holds borrowed pointers that are good only while GTK keeps the windows.
        g_object_unref(window);
    }
    return windows;
}

// The first visible toplevel that was not there before, waiting for it.
GtkWindow* awaitNewWindow(const std::vector<GtkWindow*>& before) {
    // Stays null if no new visible window turns up within fifteen seconds, so callers assert on it
    // before use. The windows in the snapshot are compared by address and never dereferenced, so
    // one that has gone since does no harm.
    GtkWindow* found = nullptr;
    spinUntil([&] {
        for (GtkWindow* window : toplevels())
            if (std::find(before.begin(), before.end(), window) == before.end() &&
                gtk_widget_get_visible(GTK_WIDGET(window))) {
                found = window;
                return true;
            }
        return false;
    }, std::chrono::seconds(15));
    return found;
}

// Every text below `widget`, one a line: labels (buttons' too) and entries.
void collectTexts(GtkWidget* widget, std::string& out) {
    // Hidden widgets are included, so a text found here is not proof that it is on screen. An
    // entry's inner text widget is editable as well, so the same text can appear twice; callers
    // only search the result, and repeats do not matter to them.
    if (GTK_IS_LABEL(widget))
        out += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
    else if (GTK_IS_EDITABLE(widget))
        out += std::string(gtk_editable_get_text(GTK_EDITABLE(widget))) + "\n";
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collectTexts(child, out);
}
std::string textsOf(GtkWindow* window) {
    std::string texts;
    collectTexts(GTK_WIDGET(window), texts);
    // Null unless the window has a custom titlebar. Its texts are gathered explicitly, so buttons
    // placed up there are covered.
    if (GtkWidget* title = gtk_window_get_titlebar(window))
        collectTexts(title, texts);
    return texts;
}

// A label below `widget` with exactly `text` that is on screen.
bool showsLabel(GtkWidget* widget, const std::string& text) {
    // Mapped is stricter than present in the tree: a label in a hidden part of the dialog does not
    // count.
    if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget)) && gtk_widget_get_mapped(widget))
        return true;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (showsLabel(child, text))
            return true;
    return false;
}

// Closes `window` as its close button would; true once it is no longer shown.
bool closes(GtkWindow* window) {
    GObject* watched = G_OBJECT(window);
    // The window may be destroyed while the main loop runs. The weak pointer then sets the local
    // variable to null, so the condition below does not touch a dead object.
    g_object_add_weak_pointer(watched, reinterpret_cast<gpointer*>(&watched));
    gtk_window_close(window);
    const bool gone = spinUntil([&] {
        // Either outcome counts as closed: the window is destroyed, or it lives on hidden because
        // someone still holds it.
        return watched == nullptr || !gtk_widget_get_visible(GTK_WIDGET(watched));
    }, std::chrono::seconds(10));
    // A window that is merely hidden, or still open after the timeout, outlives this call. Without
    // the removal GTK would later write null into a local variable that no longer exists.
    if (watched)
        g_object_remove_weak_pointer(watched, reinterpret_cast<gpointer*>(&watched));
    return gone;
}

// Keeps the lists of files it is asked to reveal, one entry per call; the other requests have no
// effect and report success.
class RecordingWorkspace final : public Workspace {
public:
    void openUrl(const std::string&) override {}
    Status openApplication(const std::filesystem::path&, const std::vector<std::string>&) override { return {}; }
    void revealInFileManager(const std::vector<std::filesystem::path>& items) override { revealed.push_back(items); }
    Result<std::filesystem::path> trash(const std::filesystem::path& item) override { return item; }
    bool canMoveToTrash(const std::filesystem::path&) const override { return true; }
    bool reduceMotion() const override { return false; }
    void activate() override {}
    bool applicationActive() const override { return true; }
    void terminate() override {}
    std::vector<std::vector<std::filesystem::path>> revealed;
};

// Serves only as the anchor argument of the share picker. Removing website data completes at once
// with an empty list, so a caller waiting for the completion is not left hanging.
class NoWebView final : public WebView {
public:
    void setDelegate(std::shared_ptr<WebViewDelegate>) override {}
    void load(const Url&, double) override {}
    std::optional<Url> url() const override { return std::nullopt; }
    bool isLoading() const override { return false; }
    void evaluateJavaScript(const std::string&, std::function<void(Result<Json>)>) override {}
    void removeWebsiteData(std::function<void(std::vector<std::filesystem::path>)> completion) override { completion({}); }
};

// A registered application with its shown main window.
class SystemDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureGtk())
            GTEST_SKIP() << "no display";
        // Non-unique, so registering does not hand over to another running instance with the same
        // id, such as a parallel test run.
        application = gtk_application_new("pro.tamsel.lirano.music.dialogtest", G_APPLICATION_NON_UNIQUE);
        // Registering emits the startup signal, which GTK requires before windows are added to an
        // application.
        ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
        ui = std::make_unique<GtkUserInterface>(application, GtkUserInterface::Options{});
        shell = std::dynamic_pointer_cast<ShellWindow>(ui->createMainWindow(WindowSpec{}));
        ASSERT_TRUE(shell);
        shell->makeKeyAndOrderFront();
        // The dialogs are placed over this window, so the tests begin only once it is mapped.
        ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(shell->window())); }));
    }
    void TearDown() override {
        // The user interface and the window go before the application reference, since both were
        // built on that application. This also runs after a skipped SetUp, when all three are
        // still null.
        ui.reset();
        shell.reset();
        if (application)
            g_object_unref(application);
    }
    GtkWindow* mainWindow() const { return shell->window(); }

    GtkApplication* application = nullptr;
    std::unique_ptr<GtkUserInterface> ui;
    std::shared_ptr<ShellWindow> shell;
};

TEST_F(SystemDialogs, TheAboutPanelOpensOverTheWindowWithNameVersionAndCreditsAndCloses) {
    const auto before = toplevels();
    ui->showAboutPanel(AboutPanelOptions{"Tamsel Studio", "1.2.3", "在本人电脑上创作音乐。", ""});
    GtkWindow* about = awaitNewWindow(before);
    ASSERT_NE(about, nullptr) << "no about panel appeared";
    // Being transient for the main window is what ties a dialog to it, so that window managers
    // keep it on top.
    EXPECT_EQ(gtk_window_get_transient_for(about), mainWindow());
    const std::string texts = textsOf(about);
    EXPECT_NE(texts.find("Tamsel Studio"), std::string::npos) << texts;
    EXPECT_NE(texts.find("1.2.3"), std::string::npos) << texts;
    EXPECT_NE(texts.find("在本人电脑上创作音乐。"), std::string::npos) << texts;
    EXPECT_TRUE(closes(about));
}

TEST_F(SystemDialogs, TheSharePickerListsTheFilesOverTheWindowAndClosingRevealsNothing) {
    RecordingWorkspace workspace;
    NoWebView anchor;
    GtkSharePicker::Services services;
    services.mainWindow = [this] { return mainWindow(); };
    services.workspace = &workspace;
    // Returns the fallback text whatever the key, so the picker's wording does not depend on a
    // translation.
    services.text = [](const char*, const char* fallback) { return std::string(fallback); };
    const auto picker = std::make_shared<GtkSharePicker>(std::move(services));
    const auto before = toplevels();
    // The test creates neither file. It looks for the last path component alone, such as 晨光.mp3.
    picker->show({"/tmp/lirano-share-1/晨光.mp3", "/tmp/lirano-share-1/说明.txt"}, anchor);
    GtkWindow* dialog = awaitNewWindow(before);
    ASSERT_NE(dialog, nullptr) << "no share picker appeared";
    EXPECT_EQ(gtk_window_get_transient_for(dialog), mainWindow());
    const std::string texts = textsOf(dialog);
    EXPECT_NE(texts.find("晨光.mp3"), std::string::npos) << texts;
    EXPECT_NE(texts.find("说明.txt"), std::string::npos) << texts;
    EXPECT_TRUE(closes(dialog));
    // Gives a reveal that is triggered late by the closing 100 ms to arrive; checking at once
    // could miss it.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(workspace.revealed.empty()) << "closing the picker revealed the files";
}

TEST_F(SystemDialogs, TheSavePanelOpensOverTheWindowWithTheSuggestedNameAndClosingAnswersNothing) {
    GtkPanels panels([this] { return mainWindow(); }, nullptr);
    // The outer optional says whether the panel has answered, the inner one what was chosen. A
    // closed panel must answer with an empty choice; staying silent fails the wait below.
    std::optional<std::optional<SaveDestination>> answer;
    const auto before = toplevels();
    panels.save(SavePanelSpec{"保存文件", "晨光.wav", {{"audio/wav", "wav"}}, std::nullopt},
                [&](std::optional<SaveDestination> chosen) { answer = chosen; });
    GtkWindow* panel = awaitNewWindow(before);
    ASSERT_NE(panel, nullptr) << "no save panel appeared in this process (a portal shows it elsewhere)";
    EXPECT_EQ(gtk_window_get_transient_for(panel), mainWindow());
    EXPECT_TRUE(gtk_window_get_modal(panel));
    EXPECT_STREQ(gtk_window_get_title(panel), "保存文件");
    const std::string texts = textsOf(panel);
    EXPECT_NE(texts.find("晨光.wav"), std::string::npos) << texts;
    EXPECT_TRUE(closes(panel));
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, std::chrono::seconds(10))) << "the panel never answered";
    // The message is evaluated only when the comparison fails, and then a destination is there to
    // read the path from.
    EXPECT_EQ(*answer, std::nullopt) << "a closed panel chose " << (*answer)->path;
}

// The folder panel shows its help text above the chooser, with the title
// and the confirm button it was given, and answers the folder chosen.
TEST_F(SystemDialogs, TheFolderPanelShowsItsHelpTextAndAnswersTheChosenFolder) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/lirano-folder-panel-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path parent = pattern;
    const fs::path music = parent / "音乐";
    fs::create_directories(music);
    const std::string help = "建议将作品、任务记录和本机数据放在系统盘。模型位置可在设置中单独更改。";
    struct Case {
        const char* name;
        bool accept;
    };
    // Each round has its own panels, answer and snapshot, so a panel left over from the first
    // round cannot be taken for the second one's.
    for (const Case c : {Case{"cancelled", false}, Case{"accepted", true}}) {
        GtkPanels panels([this] { return mainWindow(); }, nullptr);
        std::optional<std::optional<fs::path>> answer;
        const auto before = toplevels();
        // The panel is given the parent folder, not the one expected in the end, so an answer of
        // 音乐 has to come from the folder chosen below.
        panels.chooseFolder(FolderPanelSpec{"确认本机工作数据位置", help, "使用此位置", parent, true},
                            [&](std::optional<fs::path> chosen) { answer = chosen; });
        GtkWindow* panel = awaitNewWindow(before);
        ASSERT_NE(panel, nullptr) << c.name << ": no folder panel appeared";
        EXPECT_EQ(gtk_window_get_transient_for(panel), mainWindow()) << c.name;
        EXPECT_TRUE(gtk_window_get_modal(panel)) << c.name;
        EXPECT_STREQ(gtk_window_get_title(panel), "确认本机工作数据位置") << c.name;
        const std::string texts = textsOf(panel);
        // The texts collected above may include hidden labels; this waits until the help text is
        // really mapped.
        EXPECT_TRUE(spinUntil([&] { return showsLabel(GTK_WIDGET(panel), help); }, std::chrono::seconds(5)))
            << c.name << ": " << texts;
        EXPECT_NE(texts.find("使用此位置"), std::string::npos) << c.name << ": " << texts;
        if (c.accept) {
            GObjectPtr<GFile> folder(g_file_new_for_path(music.c_str()));
            // The user opens the folder and confirms it, nothing selected inside.
            ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(panel), folder.get(), nullptr)) << c.name;
            // The chooser changes folder asynchronously, and confirming too early could answer
            // with the old one. The current folder may be null until then. The result of the wait
            // is not checked here, because a wrong folder shows in the final comparison.
            spinUntil([&] {
                GObjectPtr<GFile> cur(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(panel)));
                return cur && g_file_equal(cur.get(), folder.get());
            }, std::chrono::seconds(5));
            // Sends the response that the confirm button stands for, without having to find and
            // press that button.
            gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_ACCEPT);
        } else {
            EXPECT_TRUE(closes(panel)) << c.name;
        }
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, std::chrono::seconds(10))) << c.name;
        // Accepting must give the full path of 音乐 below the temporary folder; cancelling must give
        // an answer that holds no path.
        EXPECT_EQ(*answer, c.accept ? std::optional<fs::path>(music) : std::nullopt) << c.name;
    }
    fs::remove_all(parent);
}

}  // namespace
}  // namespace lirano::gtk::testing
