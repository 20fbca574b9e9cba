#pragma once
// The decisions of a quit that need no application state: whether a task
// list holds active work, and the receipt every quit leaves behind.
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/MainQueue.h"
#include "support/Json.h"
#include "support/Result.h"

namespace lirano {

// True when some task is neither finished nor waiting for a manual resume,
// false when none is, nothing when the answer is not a list of task objects.
std::optional<bool> activeTasksIn(const Result<Json>& answer);

struct QuitReceiptFacts {
    int pid = 0;
    TimePoint now;
    TimePoint startedAt;
    TimePoint cleanupStartedAt;
    bool cleanupConfirmed = false;
    bool guardianAttached = false;
    std::string reason;
};

Json quitReceipt(const QuitReceiptFacts& facts);

// "<caches>/Lirano Music/quit-receipts/native-<pid>.json"; nothing without a caches directory.
std::optional<std::filesystem::path> quitReceiptPath(const std::filesystem::path& cachesDirectory, int pid);

// Creates the folder and writes the receipt atomically; the caller ignores failures.
Status writeQuitReceipt(const std::filesystem::path& file, const Json& receipt);

// Removes the receipts the shell wrote (and the halves of interrupted
// writes), then their folder and "<caches>/Lirano Music" once empty; a file
// of any other name or kind stays, and so does its folder. Returns the
// folders that are still there.
std::vector<std::filesystem::path> removeQuitReceipts(const std::filesystem::path& cachesDirectory);

}  // namespace lirano
