#pragma once
// Makes a file's bytes durable on a thread of its own while more of them are
// still being written, so the flush that has to come at the end finds little
// left. The writer only reports what it wrote and never waits: each time
// another `step` bytes are written, the thread flushes the file once, and
// reports that come in while a flush runs are covered by the next one. It
// decides nothing: a failed flush here is only found again by the final one.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

namespace lirano {

class BackgroundSync {
public:
    explicit BackgroundSync(std::filesystem::path file, std::int64_t step = 16 << 20);
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // `bytes` more of the file were written. The thread starts with the first
    // flush; when it cannot start, nothing is flushed early. Ignored after stop().
    void wrote(std::int64_t bytes);
    // Ends the thread, after the flush it is in, if any; later calls change nothing.
    void stop();

    // Waits until no flush is due or running (for tests and benchmarks).
    void settle();
    // Flushes the thread has finished, and whether it still runs (for tests).
    int flushes() const;
    bool threadRunning() const;

private:
    // Runs on the flusher's own thread.
    void loop();

    const std::filesystem::path file_;
    const std::int64_t step_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t unflushed_ = 0;  // written since the last flush began
    bool due_ = false;
    bool flushing_ = false;
    bool stopped_ = false;
    bool failed_ = false;         // the file could not be opened: no more tries
    int flushes_ = 0;
    std::thread thread_;
};

}  // namespace lirano
