#pragma once
// The web view's delegate: it hands each engine event to the application
// object's operation for it. Events whose operation lives in another area
// are forwarded once that area provides it; until then the refusing
// defaults of WebViewDelegate answer them.
#include <memory>

#include "platform/WebView.h"

namespace lirano {

class MusicApplication;
class SongbookShareBridge;

class BrowserDelegate final : public WebViewDelegate {
public:
    // `songbook` answers the "liranoSongbook" channel (it has its own handler);
    // the delegate keeps it as the page's content controller would.
    explicit BrowserDelegate(std::weak_ptr<MusicApplication> application,
                             std::shared_ptr<SongbookShareBridge> songbook = nullptr);

    void didFinishNavigation() override;
    void didCommitNavigation() override;
    void didFailProvisionalNavigation(const Error& error) override;
    void webContentProcessDidTerminate() override;

    // Navigation and window policy, downloads, script messages, dialogs.
    void decidePolicyForNavigationAction(const NavigationAction& action, std::function<void(NavigationPolicy)> decide) override;
    void decidePolicyForNavigationResponse(const NavigationResponse& response,
                                           std::function<void(NavigationPolicy)> decide) override;
    void createWebViewFor(const NavigationAction& action) override;
    void didBecomeDownload(std::shared_ptr<WebDownload> download) override;
    ScriptMessageAdmission admitScriptMessage(const std::string& channel, const FrameInfo& frame) override;
    void didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply) override;
    void runJavaScriptAlert(const std::string& message, const FrameInfo& frame, std::function<void()> done) override;
    void runJavaScriptConfirm(const std::string& message, const FrameInfo& frame, std::function<void(bool)> done) override;
    void runJavaScriptTextInput(const std::string& prompt, const std::optional<std::string>& defaultText,
                                const FrameInfo& frame, std::function<void(std::optional<std::string>)> done) override;
    void runOpenPanel(const OpenPanelParameters& parameters, const FrameInfo& frame,
                      std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override;
    void requestMediaCapturePermission(const SecurityOrigin& origin, const FrameInfo& frame, MediaCaptureType type,
                                       std::function<void(MediaCapturePermission)> decide) override;

    SongbookShareBridge* songbook() const { return songbook_.get(); }

private:
    std::weak_ptr<MusicApplication> application_;
    std::shared_ptr<SongbookShareBridge> songbook_;
};

}  // namespace lirano
