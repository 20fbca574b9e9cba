#pragma once
// File helpers with the system's modes: private folders 0700, private files
// 0600, and replacement through a temporary sibling so a reader never sees a
// half-written file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/Result.h"

namespace lirano {

namespace fs = std::filesystem;

// The error of a failed system call on `path`: the POSIX domain, the code,
// and "<what> <path>: <the system's text>".
Error posixError(std::string_view what, const fs::path& path, int err);
Error posixError(std::string_view what, const fs::path& path, const std::error_code& error);

// Writes all of `data`, again after an interruption; false on an error, and
// when the descriptor takes nothing at all (a write that returns 0), which
// would otherwise be asked again for ever.
bool writeAll(int fd, std::string_view data);
// The same on a socket, where a reader that went away is an error, not SIGPIPE.
bool sendAll(int socket, std::string_view data);

// An open file descriptor, closed when it goes. For a descriptor whose
// close can report a write error, `close()` gives that result.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            (void)close();  // a descriptor given up for another has nothing left to report
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { (void)close(); }  // no caller is left to hear of a failed close

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // 0, or -1 with errno set as close(2) left it.
    int close() noexcept;

private:
    int fd_ = -1;
};

// Creates one folder with mode 0700 (parents must exist; an existing entry fails).
Status createPrivateDirectory(const fs::path& path);
// Creates the folder and missing parents, each new one 0700.
Status createPrivateDirectories(const fs::path& path);
// Creates (or truncates) a file with mode 0600 and writes `contents`.
Status writePrivateFile(const fs::path& path, std::string_view contents);
// Writes `contents` to a 0600 temporary sibling, flushes it and renames it over `path`.
Status writeFileAtomically(const fs::path& path, std::string_view contents);
// The whole file; nothing when it cannot be read. `limit` caps what is read.
std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit = SIZE_MAX);
// Reads an open descriptor to its end or to `limit` bytes, in one buffer sized
// from the file's current length (a growing file is still read to its end).
std::optional<std::string> readAllFrom(int fd, std::size_t limit = SIZE_MAX);
// A new private folder "lirano-<purpose>-<UUID>" in `parent`.
Result<fs::path> createPrivateWorkFolder(const fs::path& parent, std::string_view purpose);
// $TMPDIR, else /tmp.
fs::path temporaryDirectory();
// Removes a tree, ignoring every failure (clean-up steps never decide anything).
void removeQuietly(const fs::path& path);

}  // namespace lirano
