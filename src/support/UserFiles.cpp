#include "support/UserFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/Uuid.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSiblingPrefix = ".lirano-";

tl::unexpected<Error> fileError(const std::string& what, const fs::path& path, int err) {
    return fail("NSPOSIXErrorDomain", err, what + " " + path.string() + ": " + std::strerror(err));
}

// How the finished file takes the destination's name.
struct Placement {
    mode_t mode = 0;
    std::optional<std::pair<uid_t, gid_t>> owner;  // the replaced file's
    bool replacing = false;
};

// Decided before any data is written, so a refusal costs nothing.
Result<Placement> placementFor(const SaveDestination& destination) {
    const fs::path& path = destination.path;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno != ENOENT)
            return fileError("cannot inspect", path, errno);
        return Placement{newDocumentMode(), std::nullopt, false};
    }
    if (destination.replace != ReplaceExisting::Confirmed)
        return fileError("replacing was not confirmed for", path, EEXIST);
    if (S_ISDIR(entry.st_mode))
        return fileError("cannot replace", path, EISDIR);
    // A link the user picked stands for the file it names.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
        return Placement{static_cast<mode_t>(target.st_mode & 0777), std::pair{target.st_uid, target.st_gid}, true};
    return Placement{newDocumentMode(), std::nullopt, true};
}

Status moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return fileError("cannot move to", to, errno);
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return fileError("cannot move to", to, errno);
    ::unlink(from.c_str());
    return {};
}

enum class Flush { Always, WhenReplacing };

// Gives the open sibling its final owner and mode, flushes it and moves it
// to the destination; closes `fd`. The sibling is left for the caller to remove.
Status finishAndPlace(int fd, const fs::path& sibling, const Placement& placement, const fs::path& destination,
                      Flush flush = Flush::Always) {
    int err = 0;
    bool ok = true;
    if (placement.owner) {
        struct stat own {};
        const auto [uid, gid] = *placement.owner;
        // Only root may give a file away; a group the user belongs to is still kept.
        if (::fstat(fd, &own) == 0 && (own.st_uid != uid || own.st_gid != gid) && ::fchown(fd, uid, gid) != 0)
            ::fchown(fd, static_cast<uid_t>(-1), gid);
    }
    const bool flushing = flush == Flush::Always || placement.replacing;
    if (::fchmod(fd, placement.mode) != 0 || (flushing && ::fsync(fd) != 0)) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        return fileError("cannot finish", sibling, err);
    if (placement.replacing) {
        if (::rename(sibling.c_str(), destination.c_str()) != 0)
            return fileError("cannot replace", destination, errno);
        return {};
    }
    return moveWithoutReplacing(sibling, destination);
}

bool writeAll(int fd, std::string_view data, int& err) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Copies exactly `bytes` bytes from `in` to `out`; a shorter source fails.
// The copy goes in pieces, each one's write-back started behind it, so the
// flush that follows finds most of the data already on its way to disk.
bool copyExactly(int in, int out, std::int64_t bytes, int& err) {
    constexpr std::int64_t piece = 8 << 20;
    std::int64_t left = bytes;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(std::min(left, piece)), 0);
        if (n > 0) {
            ::sync_file_range(out, bytes - left, n, SYNC_FILE_RANGE_WRITE);
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            break;  // a plain copy below, for file systems that cannot copy ranges
        err = n < 0 ? errno : EIO;
        return false;
    }
    char buffer[1 << 16];
    while (left > 0) {
        const ssize_t r = ::read(in, buffer, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buffer)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            err = r < 0 ? errno : EIO;
            return false;
        }
        if (!writeAll(out, std::string_view(buffer, static_cast<std::size_t>(r)), err))
            return false;
        left -= r;
    }
    return true;
}

// The sibling as a second name of `source`, open for finishing; nothing when
// linking is not possible here or `source` does not hold exactly `bytes`.
std::optional<int> linkedSibling(const fs::path& source, std::int64_t bytes, const fs::path& sibling) {
    if (::link(source.c_str(), sibling.c_str()) != 0)
        return std::nullopt;  // another file system, or none that links: copied instead
    const int fd = ::open(sibling.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == bytes)
        return fd;
    if (fd >= 0)
        ::close(fd);
    ::unlink(sibling.c_str());
    return std::nullopt;
}

Result<int> copiedSibling(const fs::path& source, std::int64_t bytes, const fs::path& sibling) {
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fileError("cannot open", source, errno);
    const int out = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return fileError("cannot create", sibling, err);
    }
    int err = 0;
    const bool ok = copyExactly(in, out, bytes, err);
    ::close(in);
    if (!ok) {
        ::close(out);
        ::unlink(sibling.c_str());
        return fileError("cannot copy to", sibling, err);
    }
    return out;
}

}  // namespace

mode_t newDocumentMode() {
    // Read, not set and restored: umask() changes the mask for every thread
    // at once, even for a moment.
    mode_t mask = 022;
    if (const auto status = readWholeFile("/proc/self/status", 65536)) {
        const auto at = status->find("\nUmask:");
        if (at != std::string::npos)
            mask = static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8)) & 0777;
    }
    return static_cast<mode_t>(0666 & ~mask);
}

fs::path hiddenSibling(const fs::path& destination, std::string_view purpose, std::string_view suffix) {
    std::string name(kSiblingPrefix);
    if (!purpose.empty())
        name.append(purpose).append("-");
    name += randomUuid();
    name.append(suffix);
    return destination.parent_path() / name;
}

Status createUserFile(const SaveDestination& destination, std::string_view contents, std::string_view purpose,
                      std::string_view suffix) {
    auto placement = placementFor(destination);
    if (!placement)
        return fail(placement.error());
    const fs::path sibling = hiddenSibling(destination.path, purpose, suffix);
    const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fileError("cannot create", sibling, errno);
    int err = 0;
    Status placed = writeAll(fd, contents, err) ? finishAndPlace(fd, sibling, *placement, destination.path)
                                                : (::close(fd), Status(fileError("cannot write", sibling, err)));
    ::unlink(sibling.c_str());
    return placed;
}

Status saveUserFileFrom(const fs::path& source, std::int64_t bytes, const SaveDestination& destination,
                        std::string_view purpose) {
    auto placement = placementFor(destination);
    if (!placement)
        return fail(placement.error());
    const fs::path sibling = hiddenSibling(destination.path, purpose);
    Result<int> fd = [&]() -> Result<int> {
        if (auto linked = linkedSibling(source, bytes, sibling))
            return *linked;
        return copiedSibling(source, bytes, sibling);
    }();
    if (!fd)
        return fail(fd.error());
    Status placed = finishAndPlace(*fd, sibling, *placement, destination.path);
    ::unlink(sibling.c_str());
    return placed;
}

Status placeUserFile(const fs::path& staged, const SaveDestination& destination) {
    Status placed = [&]() -> Status {
        auto placement = placementFor(destination);
        if (!placement)
            return fail(placement.error());
        const int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fileError("cannot open", staged, errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return fileError("not a file:", staged, EINVAL);
        }
        // As GLib replaces files: what takes the place of a file is flushed
        // first, so a crash never leaves an empty file where the user's was;
        // a new name is left to the system's own write-back.
        return finishAndPlace(fd, staged, *placement, destination.path, Flush::WhenReplacing);
    }();
    removeCreatedFile(staged);
    return placed;
}

void removeCreatedFile(const fs::path& path) {
    if (path.filename().string().rfind(kSiblingPrefix, 0) != 0)
        return;
    ::unlink(path.c_str());
}

}  // namespace lirano
