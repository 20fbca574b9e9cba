/*
 * Records what was offered for sharing and plays the application's termination to the observers
 * registered by token.
 */
#pragma once
// The share picker and the application's notifications in tests.
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "platform/ApplicationEvents.h"
#include "platform/SharePicker.h"

namespace lirano::testing {

class FakeSharePicker final : public SharePicker {
public:
    struct Shown {
        std::vector<std::filesystem::path> items;
        // An address to compare with, not an owner: it must not be followed once the web view is
        // gone.
        const WebView* anchor;
    };
    std::vector<Shown> shown;
    void show(const std::vector<std::filesystem::path>& items, WebView& anchor) override { shown.push_back({items, &anchor}); }
};

class FakeApplicationEvents final : public ApplicationEvents {
public:
    Token observeWillTerminate(std::function<void()> handler) override {
        // The counter goes up first, so tokens start at 1 and a removed one is not handed out
        // again.
        observers_[++last_] = std::move(handler);
        return last_;
    }
    void removeObserver(Token token) override { observers_.erase(token); }
    // The application is about to terminate.
    void willTerminate() {
        // A copy is walked because a handler may add or remove observers, and erasing the current
        // entry would break the loop. Handlers run in order of registration; one removed during
        // the round still runs in it.
        auto observers = observers_;
        for (auto& [token, handler] : observers)
            handler();
    }
    std::size_t observers() const { return observers_.size(); }

private:
    std::map<Token, std::function<void()>> observers_;
    Token last_ = 0;
};

}  // namespace lirano::testing
