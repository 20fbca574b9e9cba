#include "runtime/DownloadLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lirano {

// Runs on the provisioning thread.
DownloadLock DownloadLock::acquire(const std::filesystem::path& file) {
    // O_NOFOLLOW: a link planted in place of the lock file is no lock of ours.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return DownloadLock(UniqueFd(), Outcome::Unavailable);
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return DownloadLock(UniqueFd(), errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Unavailable);
    return DownloadLock(std::move(fd), Outcome::Held);
}

}  // namespace lirano
