#pragma once
// A serial queue on one dedicated thread: work runs one item at a time in
// submission order. Destroying the queue runs what is still queued (a stop
// handed over at quit must still complete the recording's header).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/BackgroundQueue.h"

namespace lirano {

class SerialQueue final : public BackgroundQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Any thread.
    void run(std::function<void()> work) override;
    const std::string& label() const { return label_; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> items;
        bool closing = false;
    };
    static void loop(std::shared_ptr<State> state);

    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace lirano
