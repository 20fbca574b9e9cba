// What happens once the platform reports that launching has finished: the
// menus, the window with its web view and channels, the launch screen on top,
// the first message, then the connection worker.
#include "app/BrowserDelegate.h"
#include "app/MusicApplication.h"
#include "launch/MusicLaunchView.h"
#include "share/SongbookShareBridge.h"
#include "platform/SystemInfo.h"
#include "platform/UserInterface.h"
#include "platform/Workspace.h"
#include "support/UnfinishedSaves.h"
#include "uninstall/UninstallRequest.h"

namespace lirano {

namespace {

constexpr const char* kPageFlags = "window.__liranoMP4Progress=true;window.__liranoPairedLyrics=true";

// The page's uninstall dialog says who removes the program itself: the
// Trash, or (for a bundle of the system's) the package manager.
std::string pageFlags(BundleRemoval removal) {
    return std::string(kPageFlags) + ";window.__liranoApplicationRemoval=" +
           (removal == BundleRemoval::PackageManager ? "\"package_manager\"" : "\"trash\"");
}

}  // namespace

void MusicApplication::applicationDidFinishLaunching() {
    auto& ui = *platform().ui;
    ui.setRegularActivationPolicy();
    buildMenus();

    WindowSpec windowSpec;
    windowSpec.contentSize = {1200, 820};
    windowSpec.appearance = WindowAppearance::Dark;
    window = ui.createMainWindow(windowSpec);
    window->setTitle(interfaceCopy.brand());
    window->setMinimumSize({900, 650});
    window->center();
    // Main thread: the close button asks to quit; the window stays.
    window->onCloseRequest(weakly(weak_from_this(), [](MusicApplication& app) { app.windowShouldClose(); }));

    WebViewConfiguration configuration;
    configuration.elementFullscreenEnabled = true;
    configuration.persistentDataStore = true;
    configuration.channels = {"liranoSongbook", "liranoSave", "liranoCapture", "liranoUninstall", "liranoInterfaceLocale"};
    configuration.userScripts = {UserScript{pageFlags(bundleRemovalFor(*platform().system, platform().workspace)), true, true}};
    configuration.underPageBackground = {0.045, 0.035, 0.065, 1};
    browser = ui.createWebView(*window, configuration);
    // The songbook channel has its own handler; it reaches the current
    // browser only through a weak reference to this object.
    auto songbook = SongbookShareBridge::create(
        weakly(
            weak_from_this(), [](MusicApplication& app) -> std::shared_ptr<WebView> { return app.browser; },
            []() -> std::shared_ptr<WebView> { return nullptr; }),
        platform());
    browser->setDelegate(std::make_shared<BrowserDelegate>(weak_from_this(), std::move(songbook)));

    const bool reduceMotion = platform().workspace && platform().workspace->reduceMotion();
    launchView = std::make_shared<MusicLaunchView>(ui.createLaunchSurface(*window, MusicLaunchView::look()), interfaceCopy,
                                                   reduceMotion);
    reconnectButton = launchView->retry();
    reconnectButton->setAction(weakly(weak_from_this(), [](MusicApplication& app) { app.reconnectWorkspace(); }));

    launchView->present(interfaceCopy.text("boot", "正在启动本机服务…"), 0, Failure::No);
    window->makeKeyAndOrderFront();
    if (platform().workspace)
        platform().workspace->activate();
    startSaveJournal();
    startWorker({});
}

// The shell's own data folder keeps which hidden siblings are under way in
// the user's folders; this start removes those an ended run left there. A
// journal that cannot be written costs only that clean-up.
void MusicApplication::startSaveJournal() {
    const auto support = platform().system->applicationSupportDirectories();
    if (support.empty())
        return;
    useUnfinishedSaves(UnfinishedSaves::start(support.front() / interfaceCopy.profile() / "saves-in-progress"));
}

void MusicApplication::showAbout() {
    AboutPanelOptions options;
    options.applicationName = interfaceCopy.brand();
    options.applicationVersion = platform().system->infoValue("CFBundleShortVersionString").value_or("");
    options.credits = interfaceCopy.text("aboutDetails", "在本人电脑上创作音乐。模型按需下载，作品保存在本机。");
    options.windowTitle = interfaceCopy.text("about", "关于Lirano Music");
    platform().ui->showAboutPanel(options);
}

bool MusicApplication::applicationShouldHandleReopen(bool) {
    if (window)
        window->makeKeyAndOrderFront();
    return true;
}

bool MusicApplication::windowShouldClose() {
    terminate();
    return false;
}

}  // namespace lirano
