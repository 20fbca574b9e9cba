#pragma once
// Learns the end of a child process from its termination handler, so the
// thread that runs a tool wakes the moment the tool ends instead of on its
// next poll.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ChildProcess.h"
#include "runtime/NodeRuntime.h"

namespace lirano {

struct NodeRuntime::Watch {
    std::shared_ptr<ChildProcess> child;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    int status = -1;
    // What the child wrote to its standard output, when it is collected.
    std::string output;
    bool outputOverflowed = false;

    // Runs on the child's reader thread. Past `limit` bytes nothing more is
    // kept and the overflow is marked, for the owner to stop the child.
    void collect(std::string_view chunk, std::size_t limit) {
        {
            std::lock_guard lock(mutex);
            if (output.size() + chunk.size() > limit)
                outputOverflowed = true;
            else
                output.append(chunk);
        }
        changed.notify_all();
    }
    // Runs on the provisioning thread.
    std::string outputSoFar() {
        std::lock_guard lock(mutex);
        return output;
    }
    // Runs on the provisioning thread.
    bool overflowed() {
        std::lock_guard lock(mutex);
        return outputOverflowed;
    }
    // Runs on the child's monitor thread.
    void markEnded(int exitStatus) {
        {
            std::lock_guard lock(mutex);
            ended = true;
            status = exitStatus;
        }
        changed.notify_all();
    }
    // Runs on the provisioning thread: true once the child has ended, waiting at most `limit`.
    bool waitFor(std::chrono::duration<double> limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return ended; });
    }
    // Runs on the provisioning thread: true once the child has ended, waiting
    // at most `limit` for that or for its output to grow past `seen` bytes.
    bool waitForEndOrOutput(std::chrono::duration<double> limit, std::size_t seen) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return ended || output.size() != seen || outputOverflowed; });
        return ended;
    }
    // Runs on the provisioning thread.
    void waitForEnd() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return ended; });
    }
    // Runs on the provisioning thread: SIGTERM, and SIGKILL if the child outlives it by 5 s.
    void stop() {
        child->terminate();
        if (!waitFor(std::chrono::seconds(5))) {
            child->kill();
            waitForEnd();
        }
    }
};

}  // namespace lirano
