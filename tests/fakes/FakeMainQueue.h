#pragma once
// A main queue in virtual time: nothing runs until the test drains it, and
// delayed jobs fire only when the test advances the clock past them.
#include <atomic>
#include <condition_variable>
#include <optional>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/MainQueue.h"

namespace lirano::testing {

class FakeMainQueue final : public MainQueue {
public:
    FakeMainQueue();

    void post(std::function<void()> work) override;
    JobHandle after(Seconds delay, std::function<void()> work) override;
    JobHandle repeating(Seconds interval, std::function<void()> work) override;
    TimePoint now() const override;
    bool onMainThread() const override;

    // Runs posted work (including work posted while running) until none is left.
    // Returns how many items ran.
    int runUntilIdle();
    // Moves virtual time forward, firing due jobs in time order and draining posted work.
    void advance(Seconds seconds);
    // Waits in real time (for background threads such as child-process readers)
    // until `condition` holds after draining, or the real-time limit passes.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::size_t pendingTimers() const;
    // Drops every posted item and every timer, as if none had been made.
    void clear();

private:
    struct Timer;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::multimap<TimePoint, std::shared_ptr<Timer>> timers_;
    TimePoint now_;
    std::thread::id mainThread_;
};

}  // namespace lirano::testing
