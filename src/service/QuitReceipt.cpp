/*
 * Judges a service answer for unfinished tasks, and builds, writes and removes the small JSON
 * receipt a quit leaves in the caches directory. A caller fills QuitReceiptFacts, turns it into
 * JSON with quitReceipt, gets the file from quitReceiptPath and hands both to writeQuitReceipt.
 * removeQuitReceipts spells the same folder names and recognises the same file names on its own,
 * so a change of either must be made on both sides. Nothing here keeps state between calls.
 */
#include "service/QuitReceipt.h"

#include <chrono>
#include <string_view>

#include "support/Files.h"

namespace lirano {
namespace {

long long millisecondsBetween(TimePoint from, TimePoint to) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Seconds since 1970: whole seconds and the fraction apart, so the sum stays as exact as a double allows.
double unixSeconds(TimePoint when) {
    const auto since = when.time_since_epoch();
    // floor rounds down even for negative times, so the fraction stays between 0 and 1: -0.25 s
    // becomes -1 + 0.75.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(whole.count()) + std::chrono::duration<double>(since - whole).count();
}

}  // namespace

std::optional<bool> activeTasksIn(const Result<Json>& answer) {
    if (!answer || !answer->is_array())
        return std::nullopt;
    // The whole list is checked before a status is read, so a running task followed by a number
    // gives nothing rather than true.
    for (const auto& task : *answer)
        if (!task.is_object())
            return std::nullopt;
    for (const auto& task : *answer) {
        if (boolMember(task, "resume_required") == true)
            continue;
        // A task without a text status counts as active, since the empty string matches none of
        // the three end states. An empty list gives false.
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

namespace {

// "native-<pid>.json", or what writeFileAtomically leaves of one: "native-<pid>.json.tmp-<uuid>".
bool isReceiptName(const std::string& name) {
    constexpr std::string_view prefix = "native-";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::size_t i = prefix.size();
    const std::size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        ++i;
    if (i == digits)
        return false;
    const std::string rest = name.substr(i);
    // "native-42.json" and "native-42.json.tmp-ab" match; "native-42.json.bak" and "native-.json"
    // do not.
    return rest == ".json" || rest.rfind(".json.tmp-", 0) == 0;
}

}  // namespace

std::vector<std::filesystem::path> removeQuitReceipts(const std::filesystem::path& cachesDirectory) {
    namespace fs = std::filesystem;
    if (cachesDirectory.empty())
        return {};
    const fs::path owner = cachesDirectory / "Lirano Music";
    const fs::path folder = owner / "quit-receipts";
    std::error_code ec;
    // symlink_status does not follow links, so a link standing in for the folder is never entered
    // and files behind it are left alone.
    if (fs::symlink_status(folder, ec).type() == fs::file_type::directory) {
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::error_code entryError;
            if (entry.symlink_status(entryError).type() == fs::file_type::regular &&
                isReceiptName(entry.path().filename().string()))
                fs::remove(entry.path(), entryError);
        }
        fs::remove(folder, ec);  // only once empty
    }
    if (fs::symlink_status(owner, ec).type() == fs::file_type::directory)
        fs::remove(owner, ec);  // the runtime cache beside it has its own folder
    std::vector<fs::path> kept;
    // Whatever still has the folder's name is reported, even if it is a link or a plain file.
    if (fs::exists(fs::symlink_status(folder, ec)))
        kept.push_back(folder);
    return kept;
}

}  // namespace lirano
