#pragma once
// The hidden siblings (".lirano-…") this run has in the user's folders while
// a save is under way, written down in the shell's data folder: a run that
// ends by a crash leaves them there, and the next start removes them. Each
// run keeps its own journal, locked for as long as the run lives, so a
// journal whose lock can be taken belongs to a run that is over. A leftover
// goes only when it is still the very file recorded (the same path, device
// and inode) and has a hidden sibling's name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

#include "support/Files.h"

namespace lirano {

class UnfinishedSaves {
public:
    // Removes what ended runs left in `folder`, and keeps this run's
    // journal there from its first sibling on (the folder made 0700 with
    // its parents then). At the run's end the siblings still under way and
    // the journal go, and the folder with it once empty.
    static std::shared_ptr<UnfinishedSaves> start(const std::filesystem::path& folder);
    // Removes the leftovers of every ended run's journal in `folder` and
    // those journals; a live run's journal is left alone. The number of
    // leftovers removed.
    static std::size_t removeLeftovers(const std::filesystem::path& folder);
    ~UnfinishedSaves();

    // The sibling exists now (as the identity read from it says); false
    // when it does not exist yet.
    bool remember(const std::filesystem::path& sibling);
    // The sibling took the destination's name or was removed.
    void forget(const std::filesystem::path& sibling);

private:
    explicit UnfinishedSaves(std::filesystem::path folder) : folder_(std::move(folder)) {}
    bool openJournal();
    void append(const std::string& line);

    std::mutex mutex_;
    std::filesystem::path folder_;
    UniqueFd fd_;
    std::filesystem::path journal_;
    bool madeParent_ = false;
    std::set<std::string> open_;  // the siblings remembered and not yet forgotten
};

// The journal the user-file operations write to, for the whole process;
// none until the program starts one (tests of other areas keep none).
void useUnfinishedSaves(std::shared_ptr<UnfinishedSaves> journal);
std::shared_ptr<UnfinishedSaves> currentUnfinishedSaves();
// For a loaded module with its own copy of this code: without a journal of
// its own, it writes to the one `source` gives at each use (the program's).
void followUnfinishedSaves(std::function<std::shared_ptr<UnfinishedSaves>()> source);
// Both do nothing without a journal (remembering then answers true).
// Called from any thread.
bool rememberHiddenSibling(const std::filesystem::path& sibling);
void forgetHiddenSibling(const std::filesystem::path& sibling);

}  // namespace lirano
