#include "app/MusicApplication.h"

#include "platform/SystemInfo.h"

namespace lirano {

// Fields take their initial values in declaration order: the interface copy
// first, then a fresh provisioner, the log handle and the three times.
MusicApplication::MusicApplication(Platform platform)
    : interfaceCopy(*platform.system),
      serviceRun(ServiceRunState{.runtimeInstaller = std::make_shared<NodeRuntime>(NodeRuntimeEnvironment{
          platform.processes, platform.sleeper, platform.proxy, platform.system->userCacheDirectory(), std::nullopt,
          otherCopyInstallationRecord(*platform.system)})}),
      uninstall(UninstallState{.uninstallStartedAt = platform.mainQueue->now()}),
      quit(QuitState{.quitStartedAt = platform.mainQueue->now(), .quitCleanupStartedAt = platform.mainQueue->now()}),
      lifecycleLog(platform.log, "lifecycle"),
      platform_(platform) {}

MusicApplication::~MusicApplication() = default;

}  // namespace lirano
