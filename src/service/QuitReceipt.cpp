/*
 * Judges a service's task list during a quit and records how the quit went: the facts become a
 * JSON object, the pid picks the file name, and the object is written there as compact JSON. The
 * functions share no state and take everything as arguments. The timestamp and both durations come
 * from the one `now` in the facts, so they agree with each other.
 */
#include "service/QuitReceipt.h"

#include <chrono>

#include "support/Files.h"

namespace lirano {
namespace {

long long millisecondsBetween(TimePoint from, TimePoint to) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Seconds since 1970: whole seconds and the fraction apart, so the sum stays as exact as a double allows.
double unixSeconds(TimePoint when) {
    const auto since = when.time_since_epoch();
    // floor rounds down even before 1970, so the fraction is never negative: -0.25 s splits into
    // -1 and 0.75.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(whole.count()) + std::chrono::duration<double>(since - whole).count();
}

}  // namespace

std::optional<bool> activeTasksIn(const Result<Json>& answer) {
    if (!answer || !answer->is_array())
        return std::nullopt;
    // A separate pass before any decision, so a malformed entry behind an active task still makes
    // the whole answer unknown instead of true.
    for (const auto& task : *answer)
        if (!task.is_object())
            return std::nullopt;
    for (const auto& task : *answer) {
        if (boolMember(task, "resume_required") == true)
            continue;
        // A task without a status fits none of the three finished states and counts as active. An
        // empty list skips both loops and gives false.
        const std::string status = stringMember(task, "status").value_or("");
        if (status != "complete" && status != "failed" && status != "cancelled")
            return true;
    }
    return false;
}

Json quitReceipt(const QuitReceiptFacts& facts) {
    Json receipt = Json::object();
    receipt["schema"] = "music.native-quit/v1";
    receipt["pid"] = facts.pid;
    receipt["at"] = unixSeconds(facts.now);
    receipt["elapsed_ms"] = millisecondsBetween(facts.startedAt, facts.now);
    receipt["cleanup_elapsed_ms"] = millisecondsBetween(facts.cleanupStartedAt, facts.now);
    receipt["cleanup_confirmed"] = facts.cleanupConfirmed;
    receipt["guardian_attached"] = facts.guardianAttached;
    receipt["reason"] = facts.reason;
    receipt["manual_resume_required"] = true;
    return receipt;
}

std::optional<std::filesystem::path> quitReceiptPath(const std::filesystem::path& cachesDirectory, int pid) {
    if (cachesDirectory.empty())
        return std::nullopt;
    return cachesDirectory / "Lirano Music" / "quit-receipts" / ("native-" + std::to_string(pid) + ".json");
}

Status writeQuitReceipt(const std::filesystem::path& file, const Json& receipt) {
    // A folder that cannot be made shows up as a failed write just below.
    (void)createPrivateDirectories(file.parent_path());
    return writeFileAtomically(file, compactJson(receipt));
}

}  // namespace lirano
