#pragma once
// The command-line mode that swaps a staged application bundle with the
// installed one in one atomic exchange. It prints and logs nothing; its exit
// status is the whole answer: 0 swapped, 2 refused, 3 the exchange failed.
#include <filesystem>
#include <string>
#include <vector>

namespace lirano {

struct SwapContext {
    // The running program's own bundle path (not yet canonical).
    std::filesystem::path ownBundle;
    // The bundle name the running edition expects ("Lirano Music.app").
    std::string expectedBundleName;

    static SwapContext forRunningProgram();
};

int swapApplicationUpdate(const std::vector<std::string>& list, const SwapContext& context);

}  // namespace lirano
