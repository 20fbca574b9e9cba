#pragma once
// Makes a file's bytes durable on a thread of its own while more of them are
// still being written, so the flush that has to come at the end finds little
// left. The writer only reports what it wrote and never waits: each time
// another `step` bytes are written, the thread flushes the file once, and
// reports that come in while a flush runs are covered by the next one. A
// failed flush is kept: once one descriptor has been told of a write-back
// error, a later flush through another may report success, so whoever makes
// the file final must ask flushError() as well.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace lirano {

class BackgroundSync {
public:
    // `flush` stands in for fdatasync(2) in tests: 0, or -1 with errno set.
    using Flush = std::function<int(int fd)>;
    explicit BackgroundSync(std::filesystem::path file, std::int64_t step = 16 << 20, Flush flush = {});
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // `bytes` more of the file were written. The thread starts with the first
    // flush; when it cannot start, nothing is flushed early. Ignored after stop().
    void wrote(std::int64_t bytes);
    // Ends the thread, after the flush it is in, if any; later calls change nothing.
    void stop();

    // The errno of the first flush that failed, if any did.
    std::optional<int> flushError() const;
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
    const Flush flush_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t unflushed_ = 0;  // written since the last flush began
    bool due_ = false;
    bool flushing_ = false;
    bool stopped_ = false;
    bool failed_ = false;         // the file could not be opened: no more tries
    int flushes_ = 0;
    std::optional<int> error_;
    std::thread thread_;
};

}  // namespace lirano
