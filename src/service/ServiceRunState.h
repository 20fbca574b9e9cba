#pragma once
// The runs of the local service: the runtime that starts them and every
// worker started. Written only by service/WorkerLaunch.cpp.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/NodeRuntime.h"

namespace lirano {

class ChildProcess;
class ServiceRunWriter;

struct ServiceRunState {
    std::shared_ptr<ChildProcess> connectionWorker;      // 6
    std::shared_ptr<NodeRuntime> runtimeInstaller;       // 8
    std::optional<std::filesystem::path> runtimeNode;    // 9
    bool runtimePreparing = false;                       // 10
    std::vector<std::shared_ptr<ChildProcess>> workers;  // 12
};

}  // namespace lirano
