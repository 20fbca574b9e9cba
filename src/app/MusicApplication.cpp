#include "app/MusicApplication.h"

#include "platform/SystemInfo.h"

namespace lirano {
namespace {

ServiceRunState freshServiceRuns(const Platform& platform) {
    ServiceRunState runs;
    runs.runtimeInstaller = std::make_shared<NodeRuntime>(NodeRuntimeEnvironment{
        platform.processes, platform.sleeper, platform.proxy, platform.system->userCacheDirectory(), std::nullopt,
        otherCopyInstallationRecord(*platform.system)});
    return runs;
}

UninstallState freshUninstall(const MainQueue& queue) {
    UninstallState uninstall;
    uninstall.uninstallStartedAt = queue.now();
    return uninstall;
}

QuitState freshQuit(const MainQueue& queue) {
    QuitState quit;
    quit.quitStartedAt = queue.now();
    quit.quitCleanupStartedAt = queue.now();
    return quit;
}

}  // namespace

// Fields take their initial values in declaration order: the interface copy
// first, then a fresh provisioner, the log handle and the three times.
MusicApplication::MusicApplication(Platform platform)
    : interfaceCopy(*platform.system),
      serviceRun(freshServiceRuns(platform)),
      uninstall(freshUninstall(*platform.mainQueue)),
      quit(freshQuit(*platform.mainQueue)),
      lifecycleLog(platform.log, "lifecycle"),
      platform_(platform) {}

MusicApplication::~MusicApplication() = default;

}  // namespace lirano
