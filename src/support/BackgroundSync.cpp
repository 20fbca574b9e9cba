#include "support/BackgroundSync.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "support/Files.h"

namespace lirano {

BackgroundSync::BackgroundSync(std::filesystem::path file, std::int64_t step, Flush flush)
    : file_(std::move(file)), step_(step > 0 ? step : 1), flush_(std::move(flush)) {}

BackgroundSync::~BackgroundSync() { stop(); }

// Runs on the writer's thread (the main thread, for an export).
void BackgroundSync::wrote(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    if (stopped_ || failed_ || bytes <= 0)
        return;
    unflushed_ += bytes;
    if (unflushed_ < step_ || due_)
        return;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&BackgroundSync::loop, this);
        } catch (const std::system_error&) {
            // No thread to be had: the final flush does all of it, as before.
            failed_ = true;
            return;
        }
    }
    due_ = true;
    changed_.notify_all();
}

// Runs on the writer's thread (the main thread, for an export).
void BackgroundSync::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void BackgroundSync::settle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || failed_ || (!due_ && !flushing_); });
}

std::optional<int> BackgroundSync::flushError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

int BackgroundSync::flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

bool BackgroundSync::threadRunning() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

// Runs on the flusher's own thread.
void BackgroundSync::loop() {
    // Its own descriptor, read-only: the writer's stay the writer's to close.
    const UniqueFd descriptor(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int fd = descriptor.get();
    std::unique_lock lock(mutex_);
    if (!descriptor.valid()) {
        failed_ = true;
        changed_.notify_all();
        return;
    }
    while (true) {
        changed_.wait(lock, [this] { return stopped_ || due_; });
        if (stopped_)
            break;
        due_ = false;
        flushing_ = true;
        unflushed_ = 0;
        lock.unlock();
        const int result = flush_ ? flush_(fd) : ::fdatasync(fd);
        const int err = errno;
        lock.lock();
        if (result != 0 && !error_)
            error_ = err;
        flushing_ = false;
        ++flushes_;
        changed_.notify_all();
    }
}

}  // namespace lirano
