#pragma once
// The command-line mode that swaps a staged application bundle with the
// installed one in one atomic exchange. It prints and logs nothing; its exit
// status is the whole answer: 0 swapped, 2 refused, 3 the exchange failed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Result.h"

namespace lirano {

struct SwapContext {
    // The running program's own bundle path (not yet canonical); nothing when unknown.
    std::optional<std::filesystem::path> ownBundle;
    // The bundle name the running edition expects ("Lirano Music.app").
    std::string expectedBundleName;
    // Swaps the two entries atomically, refusing any symbolic link on either path.
    std::function<Status(const std::filesystem::path&, const std::filesystem::path&)> exchange;

    // This process's bundle (from its executable), this build's edition and
    // the real exchange.
    static SwapContext forRunningProgram();
};

inline constexpr std::int32_t swapExchanged = 0;
inline constexpr std::int32_t swapRefused = 2;
inline constexpr std::int32_t swapExchangeFailed = 3;

// `list` is the whole argument list after the program path, starting with
// "--swap-application-update".
std::int32_t swapApplicationUpdate(const std::vector<std::string>& list, const SwapContext& context);

}  // namespace lirano
