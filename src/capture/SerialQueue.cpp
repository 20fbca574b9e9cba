#include "capture/SerialQueue.h"

#include <pthread.h>

namespace lirano {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    thread_ = std::thread(&SerialQueue::loop, state_);
    // Thread names are limited to 15 characters: keep the label's last part.
    const auto dot = label_.rfind('.');
    const std::string name = (dot == std::string::npos ? label_ : label_.substr(dot + 1)).substr(0, 15);
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->wake.notify_all();
    // The last owner may be a work item on the queue's own thread.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void SerialQueue::run(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

// Runs on the queue's own thread.
void SerialQueue::loop(std::shared_ptr<State> state) {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->closing || !state->items.empty(); });
            if (state->items.empty())
                return;
            work = std::move(state->items.front());
            state->items.pop_front();
        }
        work();
    }
}

}  // namespace lirano
