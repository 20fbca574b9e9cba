#pragma once
// Application-wide notifications that objects other than the application
// object observe (NSNotificationCenter's application notifications).
#include <cstdint>
#include <functional>

namespace lirano {

class ApplicationEvents {
public:
    using Token = std::uint64_t;
    virtual ~ApplicationEvents() = default;
    // Main thread. `handler` runs on the main thread when the application is
    // about to terminate, until the observer is removed.
    virtual Token observeWillTerminate(std::function<void()> handler) = 0;
    virtual void removeObserver(Token token) = 0;
};

}  // namespace lirano
