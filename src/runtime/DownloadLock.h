#pragma once
// The exclusive, non-blocking advisory lock (flock) that keeps two processes
// from downloading into the same runtime root. Closing the file releases it.
#include <filesystem>

#include "support/Files.h"

namespace lirano {

class DownloadLock {
public:
    enum class Outcome { Held, Busy, Unavailable };

    // Opens (creating 0600) and locks `file`; the lock is held while the object lives.
    static DownloadLock acquire(const std::filesystem::path& file);

    DownloadLock(DownloadLock&& other) noexcept = default;
    DownloadLock& operator=(DownloadLock&&) = delete;
    DownloadLock(const DownloadLock&) = delete;

    Outcome outcome() const { return outcome_; }

private:
    DownloadLock(UniqueFd fd, Outcome outcome) : fd_(std::move(fd)), outcome_(outcome) {}
    UniqueFd fd_;
    Outcome outcome_ = Outcome::Unavailable;
};

}  // namespace lirano
