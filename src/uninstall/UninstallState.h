#pragma once
// The uninstall in progress: its worker, deadline, progress display and log.
// Written only by uninstall/UninstallFlow.cpp.
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/MainQueue.h"
#include "support/Json.h"

namespace lirano {

class ChildProcess;
class UninstallWriter;

struct UninstallState {
    bool uninstalling = false;                          // 13
    bool uninstallCompleted = false;                    // 14
    std::shared_ptr<ChildProcess> uninstallWorker;      // 15
    JobHandle uninstallDeadline;                        // 16
    JobHandle uninstallMonitor;                         // 17
    TimePoint uninstallStartedAt;                       // 18
    Json uninstallLatest = Json::object();              // 19
    std::optional<std::filesystem::path> uninstallLog;  // 20
};

}  // namespace lirano
