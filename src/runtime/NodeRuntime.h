#pragma once
// Provisions the verified Node.js runtime the local service runs on: reuse of
// a verified copy in the cache, else a resumable ranged download through the
// curl tool, verification and unpacking through the tar tool, under a lock.
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "support/Result.h"

namespace lirano {

class ChildProcess;
class ProcessLauncher;
class Sleeper;
class SystemProxy;

struct NodeRuntimeEnvironment {
    ProcessLauncher* processes = nullptr;
    Sleeper* sleeper = nullptr;
    SystemProxy* proxy = nullptr;
    // The user's cache directory, used when `ensure` gets no cache base.
    std::filesystem::path userCacheDirectory;
    // Replaces the embedded plan (tests and mirrors): the plan JSON text.
    std::optional<std::string> planOverride;
};

class NodeRuntime {
public:
    explicit NodeRuntime(NodeRuntimeEnvironment environment);

    // Runs on a background thread; may take minutes. `progress` is called on this thread.
    Result<std::filesystem::path> ensure(const std::filesystem::path& resources,
                                         const std::optional<std::filesystem::path>& cacheBase,
                                         const std::function<void(const std::string&)>& progress);
    // Any thread: stops the running child and makes every later step end with the cancellation.
    void cancel();
    // Removes the runtime cache (clean-up: failures ignored, a linked root left alone).
    void removeCache(const std::optional<std::filesystem::path>& cacheBase = std::nullopt);

private:
    NodeRuntimeEnvironment environment_;
    std::mutex state_;
    bool cancelled_ = false;
    std::shared_ptr<ChildProcess> process_;
    bool systemProxyFailed_ = false;
};

}  // namespace lirano
