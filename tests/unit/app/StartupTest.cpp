/*
 * Launches the shell on fake platform services and checks what the user and the page meet first:
 * the window, the web view's configuration, the launch screen, the menus and the about panel. A
 * test prepares the fakes, calls launch, then acts through the fake window, the menus or the
 * application and reads what the fakes recorded. The settings that shape the launch, such as
 * reduced motion or the owner of the bundle, must be in place before launch is called. One test
 * also forks a real child process to leave behind the files of a crashed run.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "ShellHarness.h"
#include "launch/MusicLaunchView.h"
#include "support/Files.h"
#include "support/UnfinishedSaves.h"
#include "support/UserFiles.h"

namespace lirano::testing {
namespace {

// A brand other than the product name the texts carry, so a text that shows
// it went through the brand substitution rather than being written in.
constexpr const char* kBrand = "Tamsel Studio";

// A shell whose bundle's Info.plist names kBrand as its display name.
struct BrandedShell : ShellHarness {
    explicit BrandedShell(ShellOptions options = {}) : ShellHarness(std::move(options)) {
        // Set once the harness is built and before the test calls launch, so the window title
        // already shows it.
        fakes.system.info["LiranoProductDisplayName"] = kBrand;
    }
};

TEST(Startup, BuildsWindowWebViewLaunchScreenAndStartsTheService) {
    BrandedShell shell;
    shell.launch();
    auto& ui = shell.fakes.ui;
    EXPECT_EQ(ui.regularPolicy, 1);
    ASSERT_EQ(ui.windows.size(), 1u);
    auto& window = *ui.window();
    EXPECT_EQ(window.spec.contentSize, (WindowSize{1200, 820}));
    EXPECT_EQ(window.spec.appearance, WindowAppearance::Dark);
    EXPECT_EQ(window.title(), kBrand);
    EXPECT_EQ(window.minimumSize, (std::optional<WindowSize>(WindowSize{900, 650})));
    EXPECT_EQ(window.centred, 1);
    EXPECT_EQ(window.broughtToFront, 1);
    EXPECT_EQ(shell.fakes.workspace.activations, 1);

    const auto& configuration = shell.webView().configuration;
    // Compared as a list, so the order of the channels counts as well as their names.
    EXPECT_EQ(configuration.channels, (std::vector<std::string>{"liranoSongbook", "liranoSave", "liranoCapture",
                                                               "liranoUninstall", "liranoInterfaceLocale"}));
    ASSERT_EQ(configuration.userScripts.size(), 1u);
    // The source is compared as a whole: adding a flag or changing the order of the flags means
    // changing this text too.
    EXPECT_EQ(configuration.userScripts[0],
              (UserScript{"window.__liranoMP4Progress=true;window.__liranoPairedLyrics=true;"
                          "window.__liranoApplicationRemoval=\"trash\"",
                          true, true}));
    EXPECT_TRUE(configuration.elementFullscreenEnabled);
    EXPECT_TRUE(configuration.persistentDataStore);
    EXPECT_EQ(configuration.underPageBackground, (Rgba{0.045, 0.035, 0.065, 1}));
    EXPECT_TRUE(shell.webView().loads.empty()) << "the view stays empty until ready";
    EXPECT_NE(shell.webView().delegate(), nullptr);

    EXPECT_EQ(shell.screen().message, "正在启动本机服务…");
    EXPECT_EQ(shell.screen().brand, kBrand);
    EXPECT_TRUE(shell.screen().visible);
    EXPECT_TRUE(shell.screen().orbit);
    EXPECT_EQ(shell.app->launchView->phase(), 0);
    // The application's reconnect button is the launch view's retry button itself, not a second
    // one.
    EXPECT_EQ(shell.app->reconnectButton, shell.app->launchView->retry());

    ASSERT_EQ(shell.fakes.fakeProcesses.created.size(), 1u);
    EXPECT_EQ(shell.fakes.fakeProcesses.last()->spec().arguments.size(), 2u) << "no run arguments";
}

// A run that crashed while saving left a hidden sibling in the user's
// folder; the next start removes it, and keeps the user's own files.
TEST(Startup, RemovesTheHiddenSiblingsACrashedRunLeft) {
    BrandedShell shell;
    const auto music = shell.home / "Music";
    std::filesystem::create_directories(music);
    // Worked out before the fork, so parent and child hold the same path.
    const auto left = hiddenSibling(music / "Take.wav", "export");
    // The child keeps its record in its own memory and on disk. The parent shares just the disk,
    // so the launch below has to find the leftover from what was stored there, as after a real
    // crash.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The record lies under the container of the shell that is launched later in the parent.
        useUnfinishedSaves(UnfinishedSaves::start(shell.container / "Lirano Music Overseas Desktop" / "saves-in-progress"));
        (void)writePrivateFile(left, "cut short");
        rememberHiddenSibling(left);
        ::_exit(0);  // as a crash: nothing cleaned up
    }
    int status = 1;
    // After this wait the child has ended, so its save can no longer be in progress when the shell
    // starts.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Without this check the test would pass for nothing if the child had failed to write the
    // file.
    ASSERT_TRUE(std::filesystem::exists(left));
    // The user's file has the plain name the hidden one was derived from, so a clean-up that
    // confused the two would be seen.
    ASSERT_TRUE(writePrivateFile(music / "Take.wav", "the user's"));

    shell.launch();
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(readWholeFile(music / "Take.wav"), "the user's");
}

// The page's uninstall dialog is told before it opens who removes the
// program: the user's own bundle goes to the Trash, one of the system's
// stays for the package manager.
TEST(Startup, ThePageLearnsWhoRemovesTheProgram) {
    struct Case {
        const char* name;
        bool systemOwned;
        const char* flag;
    };
    const Case cases[] = {
        {"a bundle the user owns", false, "window.__liranoApplicationRemoval=\"trash\""},
        {"a bundle of the system's", true, "window.__liranoApplicationRemoval=\"package_manager\""},
    };
    for (const auto& c : cases) {
        ShellHarness shell;
        // The path is the same in both cases. What changes the flag is the workspace's list of
        // system items, not the look of the path.
        shell.fakes.system.bundle = "/usr/lib/lirano-music/Lirano Music.app";
        if (c.systemOwned)
            shell.fakes.workspace.systemItems = {*shell.fakes.system.bundle};
        shell.launch();
        const auto& scripts = shell.webView().configuration.userScripts;
        ASSERT_EQ(scripts.size(), 1u) << c.name;
        EXPECT_NE(scripts[0].source.find(c.flag), std::string::npos) << c.name << ": " << scripts[0].source;
    }
}

TEST(Startup, TheLaunchScreenStaysStillWithReducedMotion) {
    ShellHarness shell;
    shell.fakes.workspace.motionReduced = true;
    shell.launch();
    EXPECT_FALSE(shell.screen().orbit);
}

TEST(Startup, CloseAsksToQuitAndReopenBringsTheSameWindowBack) {
    ShellHarness shell;
    shell.launch();
    // The fake window passes on a request to close; it is the application that decides what
    // follows.
    shell.fakes.ui.window()->requestClose();
    EXPECT_TRUE(shell.app->quit->quitting) << "the close button started the quit protocol";
    // The quit has begun but the program has not been told to terminate, so the window can still
    // be brought back.
    EXPECT_EQ(shell.fakes.workspace.terminations, 0);
    EXPECT_EQ(shell.fakes.ui.windows.size(), 1u);
    EXPECT_TRUE(shell.app->applicationShouldHandleReopen(false));
    // Once at launch and once for the reopening, hence 2; the window count below shows that no new
    // window was built.
    EXPECT_EQ(shell.fakes.ui.window()->broughtToFront, 2);
    EXPECT_EQ(shell.fakes.ui.windows.size(), 1u);
    EXPECT_FALSE(shell.app->applicationShouldTerminateAfterLastWindowClosed());
}

TEST(Menus, ApplicationAndEditMenusInOrder) {
    BrandedShell shell;
    shell.launch();
    const auto& model = shell.fakes.ui.menusFake.current();
    ASSERT_EQ(model.menus.size(), 2u);
    struct Row {
        std::string title, action, key;
    };
    // The row without texts stands for the separator at index 6, and the loop below skips its
    // other checks.
    const std::vector<Row> application{
        {"关于Tamsel Studio", "showAbout", ""},         {"模型存储位置…", "chooseModelLocation", ""},
        {"重新连接本机服务", "reconnectWorkspace", "r"}, {"停止音色采集", "stopVoiceCapture", "."},
        {"停止本机任务", "stopLocalTasks", ""},         {"卸载Tamsel Studio…", "showUninstall", ""},
        {"", "", ""},                                 {"退出Tamsel Studio", "terminate:", "q"},
    };
    const auto& items = model.menus[0].items;
    EXPECT_EQ(model.menus[0].title, "");
    // Must stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(items.size(), application.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].separator, i == 6) << i;
        if (items[i].separator)
            continue;
        EXPECT_EQ(items[i].title, application[i].title) << i;
        EXPECT_EQ(items[i].action, application[i].action) << i;
        EXPECT_EQ(items[i].keyEquivalent, application[i].key) << i;
        // An item without a key must carry no modifier either; one with a key uses Command.
        EXPECT_EQ(items[i].modifiers, application[i].key.empty() ? KeyModifier::None : KeyModifier::Command) << i;
    }
    const auto& edit = model.menus[1];
    EXPECT_EQ(edit.title, "编辑");
    // Gathered into lists so that one comparison covers number, order and content.
    std::vector<std::string> editActions, editKeys;
    for (const auto& item : edit.items) {
        editActions.push_back(item.action);
        editKeys.push_back(item.keyEquivalent);
    }
    EXPECT_EQ(editActions, (std::vector<std::string>{"undo:", "cut:", "copy:", "paste:", "selectAll:"}));
    EXPECT_EQ(editKeys, (std::vector<std::string>{"z", "x", "c", "v", "a"}));
}

TEST(Menus, RebuiltInEnglishWhileTheTitleStaysTheBrand) {
    BrandedShell shell(ShellOptions{.translations = true});
    shell.launch();
    // Whatever the window shows before the switch, the switch sets the brand again.
    shell.fakes.ui.window()->setTitle("stale");
    shell.app->switchInterfaceLocale("en");
    // If the switch failed, the English titles checked below would fail for a misleading reason.
    ASSERT_EQ(shell.app->interfaceCopy.locale(), "en");
    const auto& model = shell.fakes.ui.menusFake.current();
    // One installation at launch and one at the switch: the menu is built anew, not changed in
    // place.
    EXPECT_EQ(shell.fakes.ui.menusFake.installed.size(), 2u);
    EXPECT_EQ(model.menus[0].items[0].title, "About Tamsel Studio");
    EXPECT_EQ(model.menus[0].items.back().title, "Quit Tamsel Studio");
    EXPECT_EQ(model.menus[1].title, "Edit");
    EXPECT_EQ(shell.fakes.ui.window()->title(), kBrand);
}

TEST(Menus, KeyEquivalentsReachTheirActions) {
    ShellHarness shell;
    shell.launch();
    auto& menus = shell.fakes.ui.menusFake;
    EXPECT_EQ(menus.actionForKey("r"), "reconnectWorkspace");
    // The first run has to end, and the drain has to deliver that end, before reconnecting starts
    // a second process.
    shell.fakes.fakeProcesses.last()->exit(1);
    shell.drain();
    // The key is looked up first and the action it names is then chosen, so a key bound to the
    // wrong action fails here.
    menus.choose(menus.actionForKey("r"));
    EXPECT_EQ(shell.fakes.fakeProcesses.created.size(), 2u) << "reconnect started a new run";
    menus.choose("showAbout");
    EXPECT_EQ(shell.fakes.ui.aboutPanels.size(), 1u);
    menus.choose(menus.actionForKey("q"));
    EXPECT_TRUE(shell.app->quit->quitting);
}

TEST(About, NameVersionAndCredits) {
    BrandedShell shell;
    shell.launch();
    shell.app->showAbout();
    ASSERT_EQ(shell.fakes.ui.aboutPanels.size(), 1u);
    EXPECT_EQ(shell.fakes.ui.aboutPanels[0].applicationName, kBrand);
    EXPECT_EQ(shell.fakes.ui.aboutPanels[0].applicationVersion, "1.0.0");
    EXPECT_EQ(shell.fakes.ui.aboutPanels[0].credits, "在本人电脑上创作音乐。模型按需下载，作品保存在本机。");
    // Removed between two openings, so the empty version in the second panel shows that the value
    // is read again at each opening and that a missing one gives an empty text.
    shell.fakes.system.info.erase("CFBundleShortVersionString");
    shell.app->showAbout();
    EXPECT_EQ(shell.fakes.ui.aboutPanels[1].applicationVersion, "");
}

}  // namespace
}  // namespace lirano::testing
