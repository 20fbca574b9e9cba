// File checks of the runtime: the streaming digest, the combined existence,
// link, size and digest check, and the size query.
#include "runtime/NodeRuntime.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/GrowingFileDigest.h"
#include "support/Files.h"
#include "support/Sha256.h"

namespace lirano {

tl::unexpected<Error> NodeRuntime::runtimeFailure(std::string message) {
    return fail(Error::make("LiranoRuntime", 1, std::move(message)));
}

// Runs on any thread.
bool NodeRuntime::isCancelled() {
    std::lock_guard lock(state_);
    return cancelled_;
}

// Runs on the provisioning thread.
Result<std::string> NodeRuntime::digest(const std::filesystem::path& file) {
    const UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened.valid())
        return fail(posixError("cannot open", file, errno));
    const int fd = opened.get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The block lives on the heap: hashing never holds more than 1 MiB of the file.
    auto block = std::make_unique<char[]>(blockBytes);
    Sha256 hash;
    Result<std::string> result;
    while (true) {
        const ssize_t n = ::read(fd, block.get(), blockBytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = fail(posixError("cannot read", file, errno));
            break;
        }
        if (n == 0) {
            result = hash.hexDigest();
            break;
        }
        if (isCancelled()) {
            result = cancelled();
            break;
        }
        hash.update(block.get(), static_cast<std::size_t>(n));
    }
    return result;
}

// Runs on the provisioning thread.
Result<bool> NodeRuntime::valid(const std::filesystem::path& file, std::int64_t bytes, std::string_view sha256) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return fail(posixError("cannot inspect", file, errno));
    }
    // A link is never trusted, even to a correct file; a folder is never a file.
    if (!S_ISREG(status.st_mode))
        return false;
    if (size(file) != bytes)
        return false;
    auto text = digest(file);
    if (!text)
        return fail(text.error());
    return *text == sha256;
}

// Runs on the provisioning thread.
Result<bool> NodeRuntime::validWritten(const std::filesystem::path& file, std::int64_t bytes, std::string_view sha256,
                                       GrowingFileDigest& written) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return fail(posixError("cannot inspect", file, errno));
    }
    if (!S_ISREG(status.st_mode) || size(file) != bytes)
        return false;
    if (auto early = written.finish()) {
        if (isCancelled())
            return cancelled();
        return *early == sha256;
    }
    return valid(file, bytes, sha256);
}

// Runs on the provisioning thread.
std::int64_t NodeRuntime::size(const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0)
        return 0;
    return static_cast<std::int64_t>(status.st_size);
}

}  // namespace lirano
