#include "UtilityBackgroundQueue.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "CallbackGuard.h"

namespace lirano::gtk {

struct UtilityBackgroundQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> pending;
    int idle = 0;
    bool stopping = false;
};

namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(30);

// Runs on a worker thread until it has been idle for a while.
void workerLoop(std::shared_ptr<UtilityBackgroundQueue::State> state) {
    // Linux keeps a nice value per thread; this one only lowers itself.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::unique_lock lock(state->mutex);
    while (true) {
        if (state->pending.empty()) {
            ++state->idle;
            const bool woke = state->wake.wait_for(lock, kIdleLifetime,
                                                   [&] { return !state->pending.empty() || state->stopping; });
            --state->idle;
            if (!woke || (state->stopping && state->pending.empty()))
                return;
        }
        auto work = std::move(state->pending.front());
        state->pending.pop_front();
        lock.unlock();
        guard("background work", [&] { work(); });
        lock.lock();
    }
}

}  // namespace

UtilityBackgroundQueue::UtilityBackgroundQueue() : state_(std::make_shared<State>()) {}

UtilityBackgroundQueue::~UtilityBackgroundQueue() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
}

void UtilityBackgroundQueue::run(std::function<void()> work) {
    std::lock_guard lock(state_->mutex);
    state_->pending.push_back(std::move(work));
    // A blocked worker (a long download) must never delay other work, so a
    // new thread starts whenever no worker is waiting for work.
    if (state_->idle >= static_cast<int>(state_->pending.size())) {
        state_->wake.notify_one();
        return;
    }
    std::thread(workerLoop, state_).detach();
}

}  // namespace lirano::gtk
