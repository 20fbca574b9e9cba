#pragma once
// Work that must not run on the main thread (runtime preparation, finishing
// an uninstall). Real backends run it on a thread of utility priority.
#include <functional>

namespace lirano {

class BackgroundQueue {
public:
    virtual ~BackgroundQueue() = default;
    virtual void run(std::function<void()> work) = 0;
};

}  // namespace lirano
