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
#include <sys/xattr.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/UnfinishedSaves.h"
#include "support/Uuid.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSiblingPrefix = ".lirano-";

// Gone from the user's folder, or put in place: either way no longer a
// leftover for the next start to remove.
void dropSibling(const fs::path& sibling) {
    ::unlink(sibling.c_str());
    forgetHiddenSibling(sibling);
}

// The access ACL as the kernel keeps it, in its extended attribute: copied
// whole, it needs no ACL library. Nothing when the file has only its mode.
constexpr const char* kAccessAcl = "system.posix_acl_access";

template <class Read>
std::optional<std::string> readAcl(Read read) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size <= 0)
            return std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = read(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE)  // ERANGE: it grew meanwhile
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> accessAcl(int fd) {
    return readAcl([fd](void* data, std::size_t size) { return ::fgetxattr(fd, kAccessAcl, data, size); });
}

// Follows a link, as the mode and owner read for a replaced file do.
std::optional<std::string> accessAcl(const fs::path& path) {
    return readAcl([&path](void* data, std::size_t size) { return ::getxattr(path.c_str(), kAccessAcl, data, size); });
}

// Gives the open file exactly this access ACL, or none.
bool setAccessAcl(int fd, const std::optional<std::string>& acl) {
    if (acl)
        return ::fsetxattr(fd, kAccessAcl, acl->data(), acl->size(), 0) == 0;
    return ::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// What the replaced file had, to be kept by the one that takes its place.
struct Kept {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::optional<std::string> acl;
};

// How the finished file takes the destination's name.
struct Placement {
    std::optional<Kept> kept;  // the replaced file's, when it was a file
    bool replacing = false;
};

// Decided before any data is written, so a refusal costs nothing.
Result<Placement> placementFor(const SaveDestination& destination) {
    const fs::path& path = destination.path;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno != ENOENT)
            return fail(posixError("cannot inspect", path, errno));
        return Placement{std::nullopt, false};
    }
    if (destination.replace != ReplaceExisting::Confirmed)
        return fail(posixError("replacing was not confirmed for", path, EEXIST));
    if (S_ISDIR(entry.st_mode))
        return fail(posixError("cannot replace", path, EISDIR));
    // A link the user picked stands for the file it names.
    struct stat target {};
    Placement placement{std::nullopt, true};
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
        placement.kept = Kept{static_cast<mode_t>(target.st_mode & 0777), target.st_uid, target.st_gid, accessAcl(path)};
    return placement;
}

// The hidden sibling, made in the destination's folder like any new file
// there: the folder's group where it is setgid, its default ACL, and the
// mode that ACL or the umask gives. What replaces a file starts private;
// it takes the replaced file's attributes before it is put in place.
Result<int> createSibling(const fs::path& sibling, const Placement& placement) {
    const mode_t mode = placement.kept ? 0600 : 0666;
    const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(posixError("cannot create", sibling, errno));
    rememberHiddenSibling(sibling);
    return fd;
}

// What a file made in that folder got: the group, the mode and the ACL.
struct NewFileLook {
    gid_t gid = 0;
    mode_t mode = 0;
    std::optional<std::string> acl;
};

std::optional<NewFileLook> lookOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return NewFileLook{info.st_gid, static_cast<mode_t>(info.st_mode & 07777), accessAcl(fd)};
}

// Gives a file written elsewhere (a download engine's) the look of one
// made in the destination's folder.
Status applyLook(int fd, const NewFileLook& look, const fs::path& file) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_gid != look.gid)
        (void)::fchown(fd, static_cast<uid_t>(-1), look.gid);  // where the user may; the file stays theirs either way
    // The mode first: the ACL set after it keeps the mask it names.
    if (::fchmod(fd, look.mode) != 0 || !setAccessAcl(fd, look.acl))
        return fail(posixError("cannot finish", file, errno));
    return {};
}

Status moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return fail(posixError("cannot move to", to, errno));
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return fail(posixError("cannot move to", to, errno));
    ::unlink(from.c_str());
    return {};
}

enum class Flush { Always, WhenReplacing };

// Gives the open sibling the replaced file's owner, mode and ACL where it
// replaces one (a new file has its folder's already), flushes it and moves
// it to the destination; closes `fd`. The sibling is left for the caller to
// remove.
Status finishAndPlace(int fd, const fs::path& sibling, const Placement& placement, const fs::path& destination,
                      Flush flush = Flush::Always) {
    int err = 0;
    bool ok = true;
    if (const auto& kept = placement.kept) {
        struct stat own {};
        // Only root may give a file away; a group the user belongs to is still kept.
        if (::fstat(fd, &own) == 0 && (own.st_uid != kept->uid || own.st_gid != kept->gid) &&
            ::fchown(fd, kept->uid, kept->gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), kept->gid);  // otherwise the folder's, as for a new file
        if (::fchmod(fd, kept->mode) != 0) {
            ok = false;
            err = errno;
        }
        // The ACL where the file system takes one; without, the mode above is all there is.
        (void)setAccessAcl(fd, kept->acl);
    }
    const bool flushing = flush == Flush::Always || placement.replacing;
    if (ok && flushing && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        return fail(posixError("cannot finish", sibling, err));
    if (placement.replacing) {
        if (::rename(sibling.c_str(), destination.c_str()) != 0)
            return fail(posixError("cannot replace", destination, errno));
        return {};
    }
    return moveWithoutReplacing(sibling, destination);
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
        if (!writeAll(out, std::string_view(buffer, static_cast<std::size_t>(r)))) {
            err = errno;
            return false;
        }
        left -= r;
    }
    return true;
}

// An open hidden sibling and its name.
struct OpenSibling {
    int fd = -1;
    fs::path path;
};

// A second name of `source` in place of `made`, the sibling just made in the
// destination's folder, when that gives the very file a copy into `made`
// would: the same file system, the same group, no ACL to inherit, and
// `source` holding exactly `bytes`. The linked file takes `made`'s mode;
// `made` is then gone. Nothing when a copy is needed.
std::optional<OpenSibling> linkedInstead(const fs::path& source, std::int64_t bytes, const OpenSibling& made,
                                         std::string_view purpose) {
    struct stat fresh {};
    struct stat staged {};
    if (::fstat(made.fd, &fresh) != 0 || ::stat(source.c_str(), &staged) != 0 || fresh.st_dev != staged.st_dev ||
        fresh.st_gid != staged.st_gid || accessAcl(made.fd))
        return std::nullopt;
    const fs::path name = hiddenSibling(made.path, purpose);
    if (::link(source.c_str(), name.c_str()) != 0)
        return std::nullopt;  // a file system that does not link: copied instead
    rememberHiddenSibling(name);
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    // Its mode may become the user's only once its length was checked.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == bytes &&
        info.st_ino == staged.st_ino && ::fchmod(fd, fresh.st_mode & 07777) == 0) {
        ::close(made.fd);
        dropSibling(made.path);
        return OpenSibling{fd, name};
    }
    if (fd >= 0)
        ::close(fd);
    dropSibling(name);
    return std::nullopt;
}

Status copyInto(const fs::path& source, std::int64_t bytes, const OpenSibling& made) {
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail(posixError("cannot open", source, errno));
    int err = 0;
    const bool ok = copyExactly(in, made.fd, bytes, err);
    ::close(in);
    if (!ok)
        return fail(posixError("cannot copy to", made.path, err));
    return {};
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
    auto fd = createSibling(sibling, *placement);
    if (!fd)
        return fail(fd.error());
    Status placed;
    if (writeAll(*fd, contents)) {
        placed = finishAndPlace(*fd, sibling, *placement, destination.path);
    } else {
        const int err = errno;
        ::close(*fd);
        placed = fail(posixError("cannot write", sibling, err));
    }
    dropSibling(sibling);
    return placed;
}

Status saveUserFileFrom(const fs::path& source, std::int64_t bytes, const SaveDestination& destination,
                        std::string_view purpose) {
    auto placement = placementFor(destination);
    if (!placement)
        return fail(placement.error());
    OpenSibling made{-1, hiddenSibling(destination.path, purpose)};
    auto fd = createSibling(made.path, *placement);
    if (!fd)
        return fail(fd.error());
    made.fd = *fd;
    OpenSibling sibling = made;
    if (auto linked = linkedInstead(source, bytes, made, purpose)) {
        sibling = *linked;
    } else if (auto copied = copyInto(source, bytes, made); !copied) {
        ::close(made.fd);
        dropSibling(made.path);
        return copied;
    }
    Status placed = finishAndPlace(sibling.fd, sibling.path, *placement, destination.path);
    dropSibling(sibling.path);
    return placed;
}

Status placeUserFile(const fs::path& staged, const SaveDestination& destination) {
    Status placed = [&]() -> Status {
        auto placement = placementFor(destination);
        if (!placement)
            return fail(placement.error());
        const int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail(posixError("cannot open", staged, errno));
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return fail(posixError("not a file:", staged, EINVAL));
        }
        if (!placement->kept) {
            // The engine made the file with a mode of its own: it takes the
            // one a file made in that folder gets, read off one made there.
            const fs::path probe = hiddenSibling(destination.path, "new");
            auto made = createSibling(probe, *placement);
            std::optional<NewFileLook> look;
            if (made) {
                look = lookOf(*made);
                ::close(*made);
                dropSibling(probe);
            }
            Status looked = !made ? Status(fail(made.error()))
                            : look ? applyLook(fd, *look, staged)
                                   : Status(fail(posixError("cannot inspect", probe, errno)));
            if (!looked) {
                ::close(fd);
                return looked;
            }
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
    dropSibling(path);
}

}  // namespace lirano
