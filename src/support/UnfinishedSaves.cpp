#include "support/UnfinishedSaves.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/Json.h"
#include "support/Uuid.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJournalPrefix = "run-";
constexpr std::string_view kJournalSuffix = ".jsonl";
constexpr std::string_view kSiblingPrefix = ".lirano-";
constexpr std::size_t kJournalLimit = 4 << 20;

// A freed inode number is soon given to the next new file, so where the
// file system keeps a birth time, that is part of the identity too.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> born;  // nanoseconds since 1970

    friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> identityOf(const fs::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0 ||
        !S_ISREG(info.stx_mode))
        return std::nullopt;
    Identity identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, std::nullopt};
    if (info.stx_mask & STATX_BTIME)
        identity.born = static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return identity;
}

bool isJournalName(const std::string& name) {
    return name.size() > kJournalPrefix.size() + kJournalSuffix.size() && name.rfind(kJournalPrefix, 0) == 0 &&
           name.compare(name.size() - kJournalSuffix.size(), kJournalSuffix.size(), kJournalSuffix) == 0;
}

// The siblings a journal still holds: each "add" line not followed by a
// "done" line for the same path. A line cut short by the crash is skipped.
std::map<std::string, Identity> stillOpen(const std::string& text) {
    std::map<std::string, Identity> open;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        const auto line = parseJsonObject(std::string_view(text).substr(at, end - at));
        at = end + 1;
        if (!line)
            continue;
        if (const auto done = stringMember(*line, "done")) {
            open.erase(*done);
            continue;
        }
        const auto path = stringMember(*line, "add");
        const auto device = integerMember(*line, "dev");
        const auto inode = integerMember(*line, "ino");
        if (path && device && inode)
            open[*path] = Identity{static_cast<std::uint64_t>(*device), static_cast<std::uint64_t>(*inode),
                                   integerMember(*line, "born")};
    }
    return open;
}

bool removeIfStillOurs(const fs::path& path, const Identity& identity) {
    if (path.filename().string().rfind(kSiblingPrefix, 0) != 0)
        return false;
    const auto now = identityOf(path);
    if (!now || *now != identity)
        return false;
    return ::unlink(path.c_str()) == 0;
}

std::mutex processMutex;
std::shared_ptr<UnfinishedSaves> processJournal;
std::function<std::shared_ptr<UnfinishedSaves>()> followed;

std::shared_ptr<UnfinishedSaves> currentJournal() {
    std::function<std::shared_ptr<UnfinishedSaves>()> source;
    {
        std::lock_guard lock(processMutex);
        if (processJournal || !followed)
            return processJournal;
        source = followed;
    }
    return source();
}

}  // namespace

std::size_t UnfinishedSaves::removeLeftovers(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!isJournalName(entry.path().filename().string()))
            continue;
        const UniqueFd journal(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!journal.valid())
            continue;
        const int fd = journal.get();
        // Taken only once the run that holds it has ended, however it ended.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            if (const auto text = readAllFrom(fd, kJournalLimit))
                for (const auto& [path, identity] : stillOpen(*text))
                    removed += removeIfStillOurs(path, identity) ? 1 : 0;
        ::unlink(entry.path().c_str());
    }
    return removed;
}

std::shared_ptr<UnfinishedSaves> UnfinishedSaves::start(const fs::path& folder) {
    removeLeftovers(folder);
    return std::shared_ptr<UnfinishedSaves>(new UnfinishedSaves(folder));
}

// Made with the first sibling: a run that saves nothing leaves no trace.
bool UnfinishedSaves::openJournal() {
    if (fd_.valid())
        return true;
    std::error_code error;
    madeParent_ = !fs::exists(folder_.parent_path(), error);
    if (!createPrivateDirectories(folder_))
        return false;
    journal_ = folder_ / (std::string(kJournalPrefix) + randomUuid() + std::string(kJournalSuffix));
    UniqueFd fd(::open(journal_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    // Never held by another: the name is new. The lock says the run lives.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        (void)fd.close();  // a journal never written has nothing to report
        ::unlink(journal_.c_str());
        return false;
    }
    fd_ = std::move(fd);
    return true;
}

UnfinishedSaves::~UnfinishedSaves() {
    if (!fd_.valid())
        return;
    // What is still under way as the run ends (a download cut off by the
    // quit) is as unfinished as after a crash.
    if (!open_.empty())
        if (const auto text = readWholeFile(journal_, kJournalLimit))
            for (const auto& [path, identity] : stillOpen(*text))
                removeIfStillOurs(path, identity);
    ::unlink(journal_.c_str());
    (void)fd_.close();  // releases the lock: the run is over
    // Only when empty: another run may be keeping its own journal there.
    if (::rmdir(folder_.c_str()) == 0 && madeParent_)
        ::rmdir(folder_.parent_path().c_str());
}

void UnfinishedSaves::append(const std::string& line) {
    if (!openJournal())
        return;  // the save goes on; only its clean-up after a crash is lost
    const std::string text = line + "\n";
    // One write of a small line on an O_APPEND file: a crash keeps it whole or not at all.
    (void)!::write(fd_.get(), text.data(), text.size());
}

bool UnfinishedSaves::remember(const fs::path& sibling) {
    const auto identity = identityOf(sibling);
    if (!identity)
        return false;
    Json line = Json::object();
    line["add"] = sibling.string();
    line["dev"] = static_cast<long long>(identity->device);
    line["ino"] = static_cast<long long>(identity->inode);
    if (identity->born)
        line["born"] = *identity->born;
    std::lock_guard lock(mutex_);
    append(compactJson(line));
    open_.insert(sibling.string());
    return true;
}

void UnfinishedSaves::forget(const fs::path& sibling) {
    std::lock_guard lock(mutex_);
    if (open_.erase(sibling.string()) == 0)
        return;
    // With nothing under way the journal starts afresh, so it never grows with the run.
    if (open_.empty() && fd_.valid() && ::ftruncate(fd_.get(), 0) == 0)
        return;
    Json line = Json::object();
    line["done"] = sibling.string();
    append(compactJson(line));
}

void useUnfinishedSaves(std::shared_ptr<UnfinishedSaves> journal) {
    std::lock_guard lock(processMutex);
    processJournal = std::move(journal);
}

std::shared_ptr<UnfinishedSaves> currentUnfinishedSaves() { return currentJournal(); }

void followUnfinishedSaves(std::function<std::shared_ptr<UnfinishedSaves>()> source) {
    std::lock_guard lock(processMutex);
    followed = std::move(source);
}

bool rememberHiddenSibling(const fs::path& sibling) {
    auto journal = currentJournal();
    return !journal || journal->remember(sibling);
}

void forgetHiddenSibling(const fs::path& sibling) {
    if (auto journal = currentJournal())
        journal->forget(sibling);
}

}  // namespace lirano
