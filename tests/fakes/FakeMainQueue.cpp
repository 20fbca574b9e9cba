/*
 * Runs posted work and timers on the calling test thread, with a clock that moves only in
 * advance(). Posting is open to other threads: one mutex guards the queue, the timers and the
 * clock, and is released while work runs, so work may post or set timers. runUntil is the
 * exception that waits in real time, for work arriving from another thread.
 */
#include "FakeMainQueue.h"

namespace lirano::testing {

struct FakeMainQueue::Timer final : CancellableJob {
    std::function<void()> work;
    std::optional<Seconds> interval;
    std::atomic<bool> isCancelled{false};
    // Only sets the flag; the entry stays in timers_ until advance finds it at the front or
    // clear() removes it.
    void cancel() override { isCancelled = true; }
    bool cancelled() const override { return isCancelled; }
};

// The constructing thread counts as the main one. The fixed start time keeps clock readings the
// same from run to run.
FakeMainQueue::FakeMainQueue() : now_(TimePoint(std::chrono::seconds(1'800'000'000))), mainThread_(std::this_thread::get_id()) {}

void FakeMainQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    posted_.notify_all();
}

JobHandle FakeMainQueue::after(Seconds delay, std::function<void()> work) {
    auto timer = std::make_shared<Timer>();
    timer->work = std::move(work);
    std::lock_guard lock(mutex_);
    timers_.emplace(now_ + std::chrono::duration_cast<Clock::duration>(delay), timer);
    return timer;
}

JobHandle FakeMainQueue::repeating(Seconds interval, std::function<void()> work) {
    auto timer = std::make_shared<Timer>();
    timer->work = std::move(work);
    timer->interval = interval;
    std::lock_guard lock(mutex_);
    timers_.emplace(now_ + std::chrono::duration_cast<Clock::duration>(interval), timer);
    return timer;
}

TimePoint FakeMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool FakeMainQueue::onMainThread() const { return std::this_thread::get_id() == mainThread_; }

int FakeMainQueue::runUntilIdle() {
    int ran = 0;
    // Work posted by running work is run too, so work that keeps posting itself would never let
    // this return.
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

void FakeMainQueue::advance(Seconds seconds) {
    const TimePoint target = now() + std::chrono::duration_cast<Clock::duration>(seconds);
    runUntilIdle();
    // Each timer runs with the clock at its own due time. A repeating timer of 1 second under
    // advance(2.5) fires at 1 and 2, stays queued for 3, and the clock ends at 2.5.
    while (true) {
        std::shared_ptr<Timer> timer;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.begin();
            while (it != timers_.end() && it->second->cancelled())
                it = timers_.erase(it);
            if (it == timers_.end() || it->first > target)
                break;
            now_ = it->first;
            timer = it->second;
            timers_.erase(it);
            // Queued again before its work runs, so work that cancels its own timer also stops the
            // next round.
            if (timer->interval)
                timers_.emplace(now_ + std::chrono::duration_cast<Clock::duration>(*timer->interval), timer);
        }
        timer->work();
        runUntilIdle();
    }
    std::lock_guard lock(mutex_);
    now_ = target;
}

bool FakeMainQueue::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        runUntilIdle();
        // Tested before the deadline, so even a zero limit checks once. Timers don't fire here, as
        // the fake clock stands still.
        if (condition())
            return true;
        std::unique_lock lock(mutex_);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The 20 ms cap rechecks conditions that another thread changes without posting anything.
        posted_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !queue_.empty(); });
    }
}

std::size_t FakeMainQueue::pendingTimers() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [when, timer] : timers_)
        if (!timer->cancelled())
            ++count;
    return count;
}

void FakeMainQueue::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    // Cancelled before removal so that handles still held elsewhere report it.
    for (auto& [when, timer] : timers_)
        timer->cancel();
    timers_.clear();
}

}  // namespace lirano::testing
