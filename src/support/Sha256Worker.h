#pragma once
// A running SHA-256 fed on its own serial thread: the caller hands over each
// piece and goes on at once, the pieces are hashed strictly in the order they
// were handed over, and asking for the digest waits for all of them. At most
// `depth` pieces wait at a time; handing over one more waits for room, so the
// memory held stays bounded whatever the caller sends.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "support/Sha256.h"

namespace lirano {

class Sha256Worker {
public:
    explicit Sha256Worker(std::size_t depth = 8);
    ~Sha256Worker();
    Sha256Worker(const Sha256Worker&) = delete;
    Sha256Worker& operator=(const Sha256Worker&) = delete;

    // Queues `bytes` behind every earlier piece. The thread starts with the
    // first piece; when it cannot start, the piece is hashed right here, so
    // nothing is ever lost or reordered. Ignored after stop().
    void update(std::string bytes);
    // The digest text of every piece handed over so far, once they are all
    // hashed; the running state goes on. Empty after stop(), which can never
    // match a declared digest.
    std::string hexDigest();
    // Drops what still waits and ends the thread; later calls change nothing.
    void stop();

    // Holds the thread before its next piece (a test keeps it behind this
    // way); resume() lets it go on. hexDigest() while held would wait forever.
    void pause();
    void resume();
    // Pieces handed over and not hashed yet.
    std::size_t waiting() const;
    bool threadRunning() const;

private:
    // Runs on the worker's own thread.
    void loop();

    const std::size_t depth_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool busy_ = false;  // the thread holds a piece taken from the queue
    bool paused_ = false;
    bool stopped_ = false;
    Sha256 hash_;        // touched by the thread, or under the lock when there is none
    std::thread thread_;
};

}  // namespace lirano
