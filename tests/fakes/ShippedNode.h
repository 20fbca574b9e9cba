#pragma once
// The Node.js the bundle carries, for tests that run real Node.js programs
// (the reference service, test servers): the build names it in LIRANO_NODE
// (tests/CMakeLists.txt), so every test runs the runtime that ships.
#include <cstdlib>
#include <filesystem>

namespace lirano::testing {

inline std::filesystem::path shippedNode() {
    const char* node = std::getenv("LIRANO_NODE");
    return node ? std::filesystem::path(node) : std::filesystem::path();
}

}  // namespace lirano::testing
