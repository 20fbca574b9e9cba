/*
 * Wraps POSIX file calls so that failures come back as values: a Status or Result carrying the
 * errno text, a bool, or an empty optional. Both write paths go through one loop that copes with
 * partial and interrupted writes, and both read paths end in readAllFrom. Functions that report an
 * errno copy it before any clean-up call can change it.
 */
#include "support/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Uuid.h"

namespace lirano {

Error posixError(std::string_view what, const fs::path& path, int err) {
    return Error::make("NSPOSIXErrorDomain", err, std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

Error posixError(std::string_view what, const fs::path& path, const std::error_code& error) {
    return Error::make("NSPOSIXErrorDomain", error.value(), std::string(what) + " " + path.string() + ": " + error.message());
}

namespace {

// Each pass drops what `put` accepted: of 10 bytes with 4 taken, the next call offers the
// remaining 6. Empty data succeeds without a call.
template <class Put>
bool putAll(std::string_view data, Put put) {
    while (!data.empty()) {
        const ssize_t n = put(data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;  // the callers report errno
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int UniqueFd::close() noexcept {
    if (fd_ < 0)
        return 0;
    // The member is cleared before the system call, so even a failed close isn't tried again and a
    // second call returns 0.
    return ::close(release());
}

bool writeAll(int fd, std::string_view data) {
    return putAll(data, [fd](const char* bytes, std::size_t length) { return ::write(fd, bytes, length); });
}

bool sendAll(int socket, std::string_view data) {
    return putAll(data, [socket](const char* bytes, std::size_t length) {
        return ::send(socket, bytes, length, MSG_NOSIGNAL);
    });
}

Status createPrivateDirectory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0)
        return fail(posixError("cannot create folder", path, errno));
    // The umask may have removed bits we want kept exact.
    ::chmod(path.c_str(), 0700);
    return {};
}

Status createPrivateDirectories(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return {};
    // Parents are made first, from the top down. The comparison with the path itself ends the
    // recursion at the root, whose parent is "/" again.
    if (path.has_parent_path() && path.parent_path() != path) {
        auto parent = createPrivateDirectories(path.parent_path());
        if (!parent)
            return parent;
    }
    // EEXIST counts as success because another process may create the folder after the check
    // above.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(posixError("cannot create folder", path, errno));
    return {};
}

Status writePrivateFile(const fs::path& path, std::string_view contents) {
    // The mode here applies only to a newly created file, so fchmod sets it on one that already
    // existed. O_NOFOLLOW makes the open fail if the last component is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(posixError("cannot create file", path, errno));
    ::fchmod(fd, 0600);
    const bool ok = writeAll(fd, contents);
    const int err = errno;
    ::close(fd);
    if (!ok)
        return fail(posixError("cannot write file", path, err));
    return {};
}

Status writeFileAtomically(const fs::path& path, std::string_view contents) {
    fs::path temp = path;
    // The temporary file stays in the target's folder because rename can't cross file systems.
    temp += ".tmp-" + randomUuid();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(posixError("cannot create file", temp, errno));
    // The flush comes before the rename, so the final name isn't given to contents that failed to
    // reach the disk.
    bool ok = writeAll(fd, contents) && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // On failure `path` keeps whatever it held before; only the temporary file is removed.
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(posixError("cannot write file", path, err));
    }
    return {};
}

std::optional<std::string> readAllFrom(int fd, std::size_t limit) {
    std::string data;
    struct stat info {};
    // The reported length is only a first guess at the buffer size; the loop below decides where
    // the data ends.
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        data.resize(std::min(static_cast<std::size_t>(info.st_size), limit));
    std::size_t filled = 0;
    while (filled < limit) {
        // A 100-byte file fills its buffer exactly, so the buffer grows to 65636 bytes for the
        // read that returns 0, then is trimmed back to 100. Growing here also keeps the requested
        // length above zero, so a 0 does mean the end.
        if (filled == data.size())
            data.resize(std::min(data.size() + 65536, limit));
        const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    data.resize(filled);
    return data;
}

std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    return readAllFrom(fd.get(), limit);
}

Result<fs::path> createPrivateWorkFolder(const fs::path& parent, std::string_view purpose) {
    fs::path folder = parent / ("lirano-" + std::string(purpose) + "-" + randomUuid());
    auto created = createPrivateDirectory(folder);
    if (!created)
        return fail(created.error());
    return folder;
}

fs::path temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    if (tmp && *tmp)
        return fs::path(tmp);
    return fs::path("/tmp");
}

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    // The error_code overload reports file system errors through `ec`, which is dropped, instead
    // of throwing.
    fs::remove_all(path, ec);
}

}  // namespace lirano
