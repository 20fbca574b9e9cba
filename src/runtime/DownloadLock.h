#pragma once
// The exclusive, non-blocking advisory lock (flock) that keeps two processes
// from downloading into the same runtime root. Closing the file releases it.
#include <filesystem>

namespace lirano {

class DownloadLock {
public:
    enum class Outcome { Held, Busy, Unavailable };

    // Opens (creating 0600) and locks `file`; the lock is held while the object lives.
    static DownloadLock acquire(const std::filesystem::path& file);

    DownloadLock(DownloadLock&& other) noexcept;
    DownloadLock& operator=(DownloadLock&&) = delete;
    DownloadLock(const DownloadLock&) = delete;
    ~DownloadLock();

    Outcome outcome() const { return outcome_; }

private:
    DownloadLock(int fd, Outcome outcome) : fd_(fd), outcome_(outcome) {}
    int fd_ = -1;
    Outcome outcome_ = Outcome::Unavailable;
};

}  // namespace lirano
