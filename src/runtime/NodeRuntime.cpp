#include "runtime/NodeRuntime.h"

// Placeholder until provisioning lands.
namespace lirano {

NodeRuntime::NodeRuntime(NodeRuntimeEnvironment environment) : environment_(std::move(environment)) {}

Result<std::filesystem::path> NodeRuntime::ensure(const std::filesystem::path&, const std::optional<std::filesystem::path>&,
                                                  const std::function<void(const std::string&)>&) {
    return fail("LiranoRuntime", 1, "not available");
}
void NodeRuntime::cancel() {}
void NodeRuntime::removeCache(const std::optional<std::filesystem::path>&) {}

}  // namespace lirano
