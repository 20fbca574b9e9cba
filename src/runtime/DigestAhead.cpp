/*
 * Hashes files on detached threads and hands each digest out at most once. `start` enters the path
 * in a shared table; the thread then fills in the digest and the file's identity and signals,
 * while `take` waits for that entry and compares the identity with the caller's open file. One
 * mutex guards the table, and the hashing runs outside it.
 */
#include "runtime/DigestAhead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "support/Sha256.h"

namespace lirano {
namespace {

struct Entry {
    bool done = false;
    bool taken = false;
    std::optional<std::string> digest;
    struct stat identity {};
};

// Never destroyed: a hashing thread may outlive main's return.
struct Table {
    std::mutex lock;
    std::condition_variable finished;
    std::map<std::filesystem::path, Entry> entries;
};

Table& table() {
    static auto* shared = new Table;
    return *shared;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Runs on the hashing thread: the digest, and the identity the file kept
// from before the first read to after the last.
std::optional<std::string> hashFile(const std::filesystem::path& file, struct stat& identity) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> result;
    struct stat before {}, after {};
    if (::fstat(fd, &before) == 0 && S_ISREG(before.st_mode)) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        constexpr std::size_t blockBytes = 1048576;
        auto block = std::make_unique<char[]>(blockBytes);
        Sha256 hash;
        while (true) {
            const ssize_t n = ::read(fd, block.get(), blockBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (n == 0) {
                // The end of file alone is not enough: a file written to during the reads no
                // longer matches `before`, and then there is no digest.
                if (::fstat(fd, &after) == 0 && sameFile(before, after)) {
                    result = hash.hexDigest();
                    identity = before;
                }
                break;
            }
            hash.update(block.get(), static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

void DigestAhead::start(const std::filesystem::path& file) {
    auto& shared = table();
    {
        std::lock_guard guard(shared.lock);
        // The entry goes in before the thread exists, so a `take` that follows finds it and waits,
        // and a second `start` for the path adds no thread.
        if (!shared.entries.try_emplace(file).second)
            return;
    }
    std::thread([file] {
        // Runs on the hashing thread.
        struct stat identity {};
        std::optional<std::string> digest;
        // An exception that left the thread function would end the program. Caught here, it leaves
        // the digest empty and the entry is still marked done, so `take` wakes.
        try {
            digest = hashFile(file, identity);
        } catch (const std::exception&) {
            // No SHA-256 (libcrypto missing): the check itself meets that and says so.
        }
        auto& shared = table();
        std::lock_guard guard(shared.lock);
        auto& entry = shared.entries[file];
        entry.digest = std::move(digest);
        entry.identity = identity;
        entry.done = true;
        shared.finished.notify_all();
    }).detach();
}

std::optional<std::string> DigestAhead::take(const std::filesystem::path& file, const struct stat& opened) {
    auto& shared = table();
    std::unique_lock guard(shared.lock);
    const auto found = shared.entries.find(file);
    if (found == shared.entries.end())
        return std::nullopt;
    // The reference outlives the unlocked wait: inserting into a std::map moves no entry, and
    // nothing here erases one.
    Entry& entry = found->second;
    shared.finished.wait(guard, [&] { return entry.done; });
    // A mismatch leaves `taken` unset, so a later call with the matching file can still succeed.
    if (entry.taken || !entry.digest || !sameFile(entry.identity, opened))
        return std::nullopt;
    entry.taken = true;
    return entry.digest;
}

}  // namespace lirano
