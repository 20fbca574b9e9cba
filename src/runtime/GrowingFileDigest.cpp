#include "runtime/GrowingFileDigest.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/NodeRuntime.h"
#include "support/Files.h"
#include "support/Sha256.h"

namespace lirano {

GrowingFileDigest::GrowingFileDigest(std::filesystem::path file, int copyTo) : file_(std::move(file)), copyTo_(copyTo) {
    thread_ = std::thread(&GrowingFileDigest::follow, this);
}

GrowingFileDigest::~GrowingFileDigest() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Runs on the writer's thread.
void GrowingFileDigest::written() { changed_.notify_all(); }

// Runs on the writer's thread.
std::optional<std::string> GrowingFileDigest::finish() {
    std::unique_lock lock(mutex_);
    if (answered_)
        return std::nullopt;
    answered_ = true;
    finishing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return done_; });
    return result_;
}

// Runs on the writer's thread.
std::optional<std::string> GrowingFileDigest::answer() {
    std::lock_guard lock(mutex_);
    return answered_ && done_ ? result_ : std::nullopt;
}

// Runs on the digest's own thread.
void GrowingFileDigest::follow() {
    auto block = std::make_unique<char[]>(NodeRuntime::blockBytes);
    Sha256 hash;
    long long hashed = 0;
    int fd = -1;
    // Set once the reader has seen the writer's end: the next end of file is the real one.
    bool lastPass = false;
    std::optional<std::string> result;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        if (fd < 0) {
            // Non-blocking: a FIFO in the file's place must not hold this thread (and its owner) forever.
            fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0 && errno != ENOENT)
                break;
            struct stat opened {};
            if (fd >= 0 && (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)))
                break;
        }
        ssize_t n = 0;
        if (fd >= 0) {
            n = ::read(fd, block.get(), NodeRuntime::blockBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (n > 0) {
                hash.update(block.get(), static_cast<std::size_t>(n));
                hashed += n;
                if (copyTo_ >= 0 && !sendAll(copyTo_, std::string_view(block.get(), static_cast<std::size_t>(n)))) {
                    ::close(copyTo_);
                    copyTo_ = -1;
                }
                continue;
            }
        }
        // At the end of what is written so far (or before the file exists).
        if (lastPass) {
            struct stat opened {}, current {};
            if (fd >= 0 && ::fstat(fd, &opened) == 0 && ::lstat(file_.c_str(), &current) == 0 &&
                S_ISREG(current.st_mode) && opened.st_dev == current.st_dev && opened.st_ino == current.st_ino &&
                current.st_size == hashed && opened.st_size == hashed)
                result = hash.hexDigest();
            break;
        }
        std::unique_lock lock(mutex_);
        if (stopping_)
            break;
        if (finishing_) {
            lastPass = true;
            continue;
        }
        // A writer that says when it wrote wakes this at once; tar does not, so look again soon.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (fd >= 0)
        ::close(fd);
    // The reader sees the end of the copy only now, after the last byte.
    if (copyTo_ >= 0) {
        ::close(copyTo_);
        copyTo_ = -1;
    }
    std::lock_guard lock(mutex_);
    result_ = result;
    done_ = true;
    changed_.notify_all();
}

}  // namespace lirano
