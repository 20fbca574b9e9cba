// The desktop's own dialogs, shown for real (no test hooks): the about
// panel, the share picker and the save panel each open over the main
// window, say what they are asked to, and close again.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "GtkPanels.h"
#include "GtkSharePicker.h"
#include "GtkUserInterface.h"
#include "ShellWindow.h"
#include "platform/Workspace.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

std::vector<GtkWindow*> toplevels() {
    std::vector<GtkWindow*> windows;
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(list, i));
        windows.push_back(window);
        g_object_unref(window);
    }
    return windows;
}

// The first visible toplevel that was not there before, waiting for it.
GtkWindow* awaitNewWindow(const std::vector<GtkWindow*>& before) {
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
    if (GtkWidget* title = gtk_window_get_titlebar(window))
        collectTexts(title, texts);
    return texts;
}

// Closes `window` as its close button would; true once it is no longer shown.
bool closes(GtkWindow* window) {
    GObject* watched = G_OBJECT(window);
    g_object_add_weak_pointer(watched, reinterpret_cast<gpointer*>(&watched));
    gtk_window_close(window);
    const bool gone = spinUntil([&] {
        return watched == nullptr || !gtk_widget_get_visible(GTK_WIDGET(watched));
    }, std::chrono::seconds(10));
    if (watched)
        g_object_remove_weak_pointer(watched, reinterpret_cast<gpointer*>(&watched));
    return gone;
}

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
        application = gtk_application_new("pro.tamsel.lirano.music.dialogtest", G_APPLICATION_NON_UNIQUE);
        ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
        ui = std::make_unique<GtkUserInterface>(application, GtkUserInterface::Options{});
        shell = std::dynamic_pointer_cast<ShellWindow>(ui->createMainWindow(WindowSpec{}));
        ASSERT_TRUE(shell);
        shell->makeKeyAndOrderFront();
        ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(shell->window())); }));
    }
    void TearDown() override {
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
    services.text = [](const char*, const char* fallback) { return std::string(fallback); };
    GtkSharePicker picker(std::move(services));
    const auto before = toplevels();
    picker.show({"/tmp/lirano-share-1/晨光.mp3", "/tmp/lirano-share-1/说明.txt"}, anchor);
    GtkWindow* dialog = awaitNewWindow(before);
    ASSERT_NE(dialog, nullptr) << "no share picker appeared";
    EXPECT_EQ(gtk_window_get_transient_for(dialog), mainWindow());
    const std::string texts = textsOf(dialog);
    EXPECT_NE(texts.find("晨光.mp3"), std::string::npos) << texts;
    EXPECT_NE(texts.find("说明.txt"), std::string::npos) << texts;
    EXPECT_TRUE(closes(dialog));
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(workspace.revealed.empty()) << "closing the picker revealed the files";
}

TEST_F(SystemDialogs, TheSavePanelOpensOverTheWindowWithTheSuggestedNameAndClosingAnswersNothing) {
    GtkPanels panels([this] { return mainWindow(); }, nullptr);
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
    EXPECT_EQ(*answer, std::nullopt) << "a closed panel chose " << (*answer)->path;
}

}  // namespace
}  // namespace lirano::gtk::testing
