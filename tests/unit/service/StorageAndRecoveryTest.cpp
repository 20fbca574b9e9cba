#include "SupervisionFixture.h"

namespace lirano::testing {
namespace {

class StorageChoice : public SupervisionTest {};

TEST_F(StorageChoice, ModelStorageInTheDefaultEdition) {
    launch();
    ready();
    // The answer is queued before the menu item is chosen, so the panel has one to deliver during
    // the drain.
    shell.fakes.ui.panelsFake.folderScript.push_back(std::filesystem::path("/Volumes/Data"));
    shell.fakes.ui.menusFake.choose("chooseModelLocation");
    shell.drain();
    const auto& panel = shell.fakes.ui.panelsFake.folderPanels.back();
    EXPECT_EQ(panel.title, "选择模型存储位置");
    EXPECT_EQ(panel.message, "请选择空间充足的磁盘。请先停止创作任务；已有模型会复制校验，原文件保留。");
    EXPECT_EQ(panel.prompt, "使用此位置");
    EXPECT_TRUE(panel.canCreateDirectories);
    EXPECT_FALSE(panel.directory);
    EXPECT_EQ(worker().spec().arguments.back(), "--confirmed");
    // The first two arguments are the entry script and the resources folder, so the comparison
    // starts at index 2. The chosen folder is the parent: /Volumes/Data becomes
    // /Volumes/Data/Lirano Music Models.
    const auto& arguments = worker().spec().arguments;
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 2, arguments.end()),
              (std::vector<std::string>{"--set-model-directory", "/Volumes/Data/Lirano Music Models", "--confirmed"}));
    EXPECT_EQ(screen().message, "正在校验并迁移模型…");
}

// Before the service is ready, the same menu item asks for the workspace folder. The edition
// decides the subfolder, here Lirano Music Overseas, and the run carries no --confirmed.
TEST_F(StorageChoice, WorkspaceStorageInTheOverseasEdition) {
    shell.fakes.system.identifier = "pro.tamsel.lirano.music.overseas";
    launch();
    shell.fakes.ui.panelsFake.folderScript.push_back(std::filesystem::path("/home/u/Music"));
    shell.fakes.ui.menusFake.choose("chooseModelLocation");  // before ready: the workspace choice
    shell.drain();
    EXPECT_EQ(shell.fakes.ui.panelsFake.folderPanels.back().title, "确认本机工作数据位置");
    const auto& arguments = worker().spec().arguments;
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 2, arguments.end()),
              (std::vector<std::string>{"--storage-directory", "/home/u/Music/Lirano Music Overseas"}));
    EXPECT_EQ(screen().message, "正在准备所选存储位置…");
}

TEST_F(StorageChoice, CancellingOnlyMattersForTheWorkspace) {
    launch();
    shell.fakes.ui.panelsFake.folderScript.push_back(std::nullopt);
    app().chooseStorage(ModelsOnly::Yes, std::nullopt);
    shell.drain();
    EXPECT_EQ(processes().created.size(), 1u);
    EXPECT_EQ(screen().message, "正在启动本机服务…");
    shell.fakes.ui.panelsFake.folderScript.push_back(std::nullopt);
    app().chooseStorage(ModelsOnly::No, std::nullopt);
    shell.drain();
    EXPECT_EQ(processes().created.size(), 1u);
    EXPECT_EQ(screen().message, "尚未选择存储位置。请从应用菜单选择“模型存储位置”继续。");
}

TEST_F(StorageChoice, ThePanelOpensBesideTheSuggestedFolder) {
    launch();
    struct Case {
        std::string suggested;
        std::optional<std::filesystem::path> directory;
    };
    const Case cases[] = {
        {"/home/u/Music/Lirano Music", std::filesystem::path("/home/u/Music")},
        {"/home/u/Music/Lirano Music/", std::filesystem::path("/home/u/Music")},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        app().chooseStorage(ModelsOnly::No, c.suggested);
        EXPECT_EQ(shell.fakes.ui.panelsFake.folderPanels.back().directory, c.directory) << c.suggested;
    }
}

TEST_F(StorageChoice, TheAnswerOfAGoneApplicationIsDropped) {
    launch();
    app().chooseStorage(ModelsOnly::No, std::nullopt);
    shell.app.reset();
    shell.fakes.ui.panelsFake.respondToFolder(std::filesystem::path("/x"));
    EXPECT_EQ(processes().created.size(), 1u);
}

class StartupRecovery : public SupervisionTest {};

TEST_F(StartupRecovery, RefusedTargetsShowTheMessageAsAFailure) {
    launch();
    const std::string own = shell.bundle.string();
    // A target must be an absolute path ending in exactly ".app" and must not be this bundle. The
    // last spellings reach the own bundle through a trailing slash, "/./" or "//x/../", so paths
    // are compared after normalisation, not as text.
    for (const std::string& target : {std::string("Old.app"), std::string("/Applications/Old.App"), std::string("/Applications/Old"),
                                      own, own + "/", shell.bundle.parent_path().string() + "/./Lirano Music.app",
                                      shell.bundle.parent_path().string() + "//x/../Lirano Music.app"}) {
        app().offerStartupRecovery(target, "原因");
        EXPECT_EQ(shell.fakes.ui.alertsFake.shown.size(), 0u) << target;
        EXPECT_EQ(screen().message, "原因");
        EXPECT_FALSE(screen().retryHidden) << target;
    }
}

TEST_F(StartupRecovery, DecliningLeavesTheFailureAndRetryStartsAgain) {
    launch();
    worker().exit(1);
    shell.drain();
    shell.fakes.ui.alertsFake.answerWithButton(1);
    app().reconnectButton->setHidden(true);
    app().offerStartupRecovery("/Applications/Old.app", "说明");
    EXPECT_TRUE(screen().retryHidden) << "no retry while the offer is open";
    EXPECT_EQ(screen().messageColor, MusicLaunchView::failureMessageColor);
    const auto& alert = shell.fakes.ui.alertsFake.shown.back().spec;
    EXPECT_EQ(alert.messageText, "打开已验证的版本？");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"打开已验证的版本", "取消"}));
    EXPECT_EQ(alert.informativeText, "说明");
    shell.drain();
    EXPECT_FALSE(screen().retryHidden);
    EXPECT_FALSE(app().recovery->startupHandedOff);
    shell.surface().pressRetry();
    EXPECT_EQ(processes().created.size(), 2u);
}

TEST_F(StartupRecovery, ARunningCopyIsActivatedAndThisOneEnds) {
    launch();
    auto& workspace = shell.fakes.workspace;
    workspace.running = {{std::filesystem::path("/Applications/Other.app"), 10},
                         {std::filesystem::path("/Applications/Old.app/"), 11},
                         {std::filesystem::path("/Applications/Old.app"), 12}};
    shell.fakes.ui.alertsFake.answerWithButton(0);
    app().offerStartupRecovery("/Applications/./Old.app", "说明");
    shell.drain();
    ASSERT_EQ(workspace.activatedApplications.size(), 1u);
    EXPECT_EQ(workspace.activatedApplications[0].processIdentifier, 11);
    EXPECT_TRUE(workspace.openedInstances.empty());
    EXPECT_TRUE(app().recovery->startupHandedOff);
    EXPECT_EQ(workspace.terminations, 1);
}

TEST_F(StartupRecovery, LaunchingTheCopyMustGiveThatCopy) {
    struct Case {
        Result<std::filesystem::path> launched;
        bool handedOff;
    };
    const Case cases[] = {
        {std::filesystem::path("/Applications/Old.app"), true},
        {std::filesystem::path("/Applications/Other.app"), false},
        {fail("LiranoWorkspace", 1, "no"), false},
    };
    for (const auto& c : cases) {
        ShellHarness fresh;
        fresh.launch();
        fresh.fakes.workspace.instanceResult = c.launched;
        fresh.fakes.ui.alertsFake.answerWithButton(0);
        fresh.app->offerStartupRecovery("/Applications/Old.app", "说明");
        fresh.drain();
        EXPECT_EQ(fresh.fakes.workspace.openedInstances, std::vector<std::filesystem::path>{"/Applications/Old.app"});
        EXPECT_EQ(fresh.app->recovery->startupHandedOff, c.handedOff);
        EXPECT_EQ(fresh.fakes.workspace.terminations, c.handedOff ? 1 : 0);
        if (!c.handedOff) {
            EXPECT_EQ(fresh.screen().message, "无法打开已验证的版本。请在访达中打开你此前使用的Lirano Music。");
        }
    }
}

TEST_F(StartupRecovery, AnAnswerDuringAQuitDoesNothing) {
    launch();
    app().offerStartupRecovery("/Applications/Old.app", "说明");
    StateForTests::write(app().quit).quitting = true;
    shell.fakes.ui.alertsFake.respond({kAlertFirstButtonReturn, {}});
    shell.drain();
    EXPECT_TRUE(shell.fakes.workspace.openedInstances.empty());
    EXPECT_FALSE(app().recovery->startupHandedOff);
}

}  // namespace
}  // namespace lirano::testing
