#pragma once
// The threads this test process has now, for tests that prove a helper
// thread was started or has ended.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace lirano::testing {

inline std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The count once it has come down to `expected`, or what it still is after a
// few seconds: join() returns as soon as a thread has exited, and the kernel
// drops its entry here a moment later.
inline std::size_t threadsOnceDownTo(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto count = threadsOfThisProcess();
    while (count > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = threadsOfThisProcess();
    }
    return count;
}

}  // namespace lirano::testing
