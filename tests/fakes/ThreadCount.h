#pragma once
// The threads this test process has now, for tests that prove a helper
// thread was started or has ended.
#include <cstddef>
#include <filesystem>

namespace lirano::testing {

inline std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

}  // namespace lirano::testing
