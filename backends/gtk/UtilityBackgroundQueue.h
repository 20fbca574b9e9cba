#pragma once
// Background work on threads of utility priority (nice +10): runtime
// preparation and the uninstall's finishing step must not compete with the
// window for the CPU. Threads are made on demand, kept a while when idle,
// and detached, so a long download never holds up the end of the process.
#include <memory>

#include "platform/BackgroundQueue.h"

namespace lirano::gtk {

class UtilityBackgroundQueue final : public BackgroundQueue {
public:
    UtilityBackgroundQueue();
    ~UtilityBackgroundQueue() override;
    // May be called from any thread.
    void run(std::function<void()> work) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lirano::gtk
