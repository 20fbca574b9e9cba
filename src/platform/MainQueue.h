#pragma once
// The main thread's queue: the one place where shell state may be touched.
// Background work hands its results here; delayed work is a cancellable job;
// repeating work is a timer. Time comes from the queue too, so tests run
// deadlines in virtual time.
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace lirano {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;
using Seconds = std::chrono::duration<double>;

// A pending delayed job or a repeating timer; cancelling is idempotent and
// safe after the job ran. Destroying the handle does not cancel.
class CancellableJob {
public:
    virtual ~CancellableJob() = default;
    virtual void cancel() = 0;
    virtual bool cancelled() const = 0;
};
using JobHandle = std::shared_ptr<CancellableJob>;

class MainQueue {
public:
    virtual ~MainQueue() = default;

    // May be called from any thread; the work runs later on the main thread, in posting order.
    virtual void post(std::function<void()> work) = 0;
    // Main thread only. Runs `work` once after `delay` unless cancelled first.
    virtual JobHandle after(Seconds delay, std::function<void()> work) = 0;
    // Main thread only. Runs `work` every `interval` until cancelled; the first run is after one interval.
    virtual JobHandle repeating(Seconds interval, std::function<void()> work) = 0;
    // The current time as the main queue sees it (virtual in tests).
    virtual TimePoint now() const = 0;
    virtual bool onMainThread() const = 0;

    // The hand-off idiom: a closure that holds `owner` weakly and does nothing
    // once it is gone. Call the result from any thread.
    template <class Owner, class Fn>
    auto bind(std::weak_ptr<Owner> owner, Fn fn) {
        return [this, owner = std::move(owner), fn = std::move(fn)](auto&&... args) mutable {
            post([owner, fn, tuple = std::make_tuple(std::forward<decltype(args)>(args)...)]() mutable {
                if (auto strong = owner.lock())
                    std::apply([&](auto&&... a) { fn(*strong, std::forward<decltype(a)>(a)...); }, std::move(tuple));
            });
        };
    }
};

}  // namespace lirano
