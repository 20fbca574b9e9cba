#pragma once
// The late-callback idiom for work that already runs on the thread its owner
// belongs to: the main thread for the application (alerts, panels, menus,
// timers, local calls), a child's own threads for a runtime tool's watch,
// which is made for them. The callback holds its owner
// weakly and, while the owner lives, calls `fn(owner, args…)` at once. It adds
// no main-queue hop, so the order of events stays as the platform gave it.
// Once the owner is gone it does nothing, or calls `gone(args…)` where the
// other side still needs an answer. Work handed over from another thread goes
// through MainQueue::bind instead, which posts.
#include <memory>
#include <utility>

namespace lirano {

struct NothingWhenGone {
    template <class... Args>
    void operator()(Args&&...) const {}
};

template <class Owner, class Fn, class Gone = NothingWhenGone>
auto weakly(std::weak_ptr<Owner> owner, Fn fn, Gone gone = {}) {
    return [owner = std::move(owner), fn = std::move(fn), gone = std::move(gone)](auto&&... args) mutable -> decltype(auto) {
        if (auto strong = owner.lock())
            return fn(*strong, std::forward<decltype(args)>(args)...);
        return gone(std::forward<decltype(args)>(args)...);
    };
}

}  // namespace lirano
