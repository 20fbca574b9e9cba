#pragma once
// The web view's delegate: it hands each engine event to the application
// object's operation for it. Events whose operation lives in another area
// are forwarded once that area provides it; until then the refusing
// defaults of WebViewDelegate answer them.
#include <memory>

#include "platform/WebView.h"

namespace lirano {

class MusicApplication;

class BrowserDelegate final : public WebViewDelegate {
public:
    explicit BrowserDelegate(std::weak_ptr<MusicApplication> application) : application_(std::move(application)) {}

    void didFinishNavigation() override;
    void didFailProvisionalNavigation(const Error& error) override;
    void webContentProcessDidTerminate() override;

private:
    std::weak_ptr<MusicApplication> application_;
};

}  // namespace lirano
