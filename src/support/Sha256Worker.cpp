#include "support/Sha256Worker.h"

#include <system_error>

namespace lirano {

Sha256Worker::Sha256Worker(std::size_t depth) : depth_(depth ? depth : 1) {}

Sha256Worker::~Sha256Worker() { stop(); }

// Runs on the owner's thread (the main thread, for an export).
void Sha256Worker::update(std::string bytes) {
    if (bytes.empty())
        return;
    std::unique_lock lock(mutex_);
    if (stopped_)
        return;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&Sha256Worker::loop, this);
        } catch (const std::system_error&) {
            // No thread to be had: hash here, after everything queued before
            // (there is nothing, as no thread ever ran).
            hash_.update(bytes);
            return;
        }
    }
    changed_.wait(lock, [this] { return stopped_ || queue_.size() < depth_; });
    if (stopped_)
        return;
    queue_.push_back(std::move(bytes));
    changed_.notify_all();
}

// Runs on the owner's thread (the main thread, for an export).
std::string Sha256Worker::hexDigest() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || (queue_.empty() && !busy_); });
    if (stopped_)
        return {};
    return hash_.hexDigest();
}

// Runs on the owner's thread (the main thread, for an export).
void Sha256Worker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

// Runs on the owner's thread (the main thread, for an export).
void Sha256Worker::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

// Runs on the owner's thread (the main thread, for an export).
void Sha256Worker::resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    changed_.notify_all();
}

// Runs on the owner's thread (the main thread, for an export).
std::size_t Sha256Worker::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + (busy_ ? 1 : 0);
}

// Runs on the owner's thread (the main thread, for an export).
bool Sha256Worker::threadRunning() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

// Runs on the worker's own thread.
void Sha256Worker::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopped_ || (!paused_ && !queue_.empty()); });
        if (stopped_)
            return;
        std::string piece = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Room in the queue for the caller while this piece is hashed.
        changed_.notify_all();
        lock.unlock();
        hash_.update(piece);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace lirano
