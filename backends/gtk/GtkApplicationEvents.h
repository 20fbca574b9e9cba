#pragma once
// The application's will-terminate notice for objects besides the
// application object. Fired once, just before the event loop ends.
#include <map>

#include "platform/ApplicationEvents.h"

namespace lirano::gtk {

class GtkApplicationEvents final : public ApplicationEvents {
public:
    Token observeWillTerminate(std::function<void()> handler) override {
        const Token token = next_++;
        observers_[token] = std::move(handler);
        return token;
    }
    void removeObserver(Token token) override { observers_.erase(token); }
    // Main thread; later calls do nothing.
    void fireWillTerminate() {
        if (fired_)
            return;
        fired_ = true;
        auto observers = observers_;
        for (auto& [token, handler] : observers)
            if (handler)
                handler();
    }

private:
    std::map<Token, std::function<void()>> observers_;
    Token next_ = 1;
    bool fired_ = false;
};

}  // namespace lirano::gtk
