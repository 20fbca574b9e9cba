#include "runtime/DownloadLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lirano {

// Runs on the provisioning thread.
DownloadLock DownloadLock::acquire(const std::filesystem::path& file) {
    // O_NOFOLLOW: a link planted in place of the lock file is no lock of ours.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return DownloadLock(-1, Outcome::Unavailable);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const auto outcome = errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Unavailable;
        ::close(fd);
        return DownloadLock(-1, outcome);
    }
    return DownloadLock(fd, Outcome::Held);
}

DownloadLock::DownloadLock(DownloadLock&& other) noexcept : fd_(other.fd_), outcome_(other.outcome_) { other.fd_ = -1; }

DownloadLock::~DownloadLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace lirano
