#include "app/BrowserDelegate.h"

#include "app/MusicApplication.h"
#include "share/SongbookShareBridge.h"
#include "share/SongbookShareRequest.h"
#include "web/PageMessageBytes.h"

namespace lirano {

BrowserDelegate::BrowserDelegate(std::weak_ptr<MusicApplication> application, std::shared_ptr<SongbookShareBridge> songbook)
    : application_(std::move(application)), songbook_(std::move(songbook)) {}

// Main thread: the engine's load-finished event.
void BrowserDelegate::didFinishNavigation() {
    weakly(application_, [&](MusicApplication& app) { app.webViewDidFinishNavigation(); })();
}

// Main thread: the main frame shows a new document.
void BrowserDelegate::didCommitNavigation() {
    weakly(application_, [&](MusicApplication& app) { app.webViewDidCommitNavigation(); })();
}

// Main thread: the engine's provisional-load failure.
void BrowserDelegate::didFailProvisionalNavigation(const Error& error) {
    weakly(application_, [&](MusicApplication& app) { app.webViewDidFailProvisionalNavigation(error); })();
}

// Main thread: the page's content process ended.
void BrowserDelegate::webContentProcessDidTerminate() {
    weakly(application_, [&](MusicApplication& app) { app.webViewWebContentProcessDidTerminate(); })();
}

// Main thread: before every navigation; the application decides before returning.
void BrowserDelegate::decidePolicyForNavigationAction(const NavigationAction& action,
                                                      std::function<void(NavigationPolicy)> decide) {
    weakly(
        application_, [&](MusicApplication& app) { app.decidePolicyForNavigationAction(action, std::move(decide)); }, [&] { decide(NavigationPolicy::Cancel); })();
}

// Main thread: before showing every response.
void BrowserDelegate::decidePolicyForNavigationResponse(const NavigationResponse& response,
                                                        std::function<void(NavigationPolicy)> decide) {
    weakly(
        application_, [&](MusicApplication& app) { app.decidePolicyForNavigationResponse(response, std::move(decide)); }, [&] { decide(NavigationPolicy::Cancel); })();
}

// Main thread: the page asked for a new window.
void BrowserDelegate::createWebViewFor(const NavigationAction& action) {
    weakly(application_, [&](MusicApplication& app) { app.createWebViewFor(action); })();
}

// Main thread: a navigation or response became a download.
void BrowserDelegate::didBecomeDownload(std::shared_ptr<WebDownload> download) {
    weakly(
        application_, [&](MusicApplication& app) { app.navigationDidBecomeDownload(download); }, [&] { download->cancel(); })();
}

// Main thread: a message on one of the page channels, before its body is read.
ScriptMessageAdmission BrowserDelegate::admitScriptMessage(const std::string& channel, const FrameInfo& frame) {
    if (channel == "liranoSongbook") {
        if (songbook_)
            return songbook_->admit(frame);
        const ScriptReplyValue refused{std::nullopt, std::string(kSongbookRefusedText)};
        return {refused, 0, refused};
    }
    return weakly(
        application_, [&](MusicApplication& app) { return app.admitScriptMessage(channel, frame); },
        [] {
            const ScriptReplyValue closed{std::nullopt, std::string("应用已关闭。")};
            return ScriptMessageAdmission{closed, 0, closed};
        })();
}

// Main thread: a message on one of the page channels.
void BrowserDelegate::didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply) {
    // A sender the channel refuses costs its refusal only: its body is
    // neither converted nor copied.
    if (auto refusal = admitScriptMessage(message.name, message.frameInfo).refusal) {
        reply(std::move(*refusal));
        return;
    }
    if (holdsBytesForTexts(message)) {
        ScriptMessage restored = message;
        restoreTextsFromBytes(restored);
        didReceiveScriptMessage(restored, std::move(reply));
        return;
    }
    if (message.name == "liranoSongbook") {
        if (songbook_)
            songbook_->userContentControllerDidReceive(message, std::move(reply));
        else
            reply({std::nullopt, std::string("请选择此窗口已准备好的本机分享文件。")});
        return;
    }
    weakly(
        application_, [&](MusicApplication& app) { app.userContentControllerDidReceive(message, std::move(reply)); }, [&] { reply({std::nullopt, std::string("应用已关闭。")}); })();
}

// Main thread: window.alert() in a frame.
void BrowserDelegate::runJavaScriptAlert(const std::string& message, const FrameInfo& frame, std::function<void()> done) {
    weakly(
        application_, [&](MusicApplication& app) { app.runJavaScriptAlert(message, frame, std::move(done)); }, [&] { done(); })();
}

// Main thread: window.confirm() in a frame.
void BrowserDelegate::runJavaScriptConfirm(const std::string& message, const FrameInfo& frame,
                                           std::function<void(bool)> done) {
    weakly(
        application_, [&](MusicApplication& app) { app.runJavaScriptConfirm(message, frame, std::move(done)); }, [&] { done(false); })();
}

// Main thread: window.prompt() in a frame.
void BrowserDelegate::runJavaScriptTextInput(const std::string& prompt, const std::optional<std::string>& defaultText,
                                             const FrameInfo& frame, std::function<void(std::optional<std::string>)> done) {
    weakly(
        application_, [&](MusicApplication& app) { app.runJavaScriptTextInput(prompt, defaultText, frame, std::move(done)); }, [&] { done(std::nullopt); })();
}

// Main thread: a file input opens the picker.
void BrowserDelegate::runOpenPanel(const OpenPanelParameters& parameters, const FrameInfo& frame,
                                   std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
    weakly(
        application_, [&](MusicApplication& app) { app.runOpenPanel(parameters, frame, std::move(done)); }, [&] { done(std::nullopt); })();
}

// Main thread: the page asks for a camera or the microphone; the requesting origin is not consulted.
void BrowserDelegate::requestMediaCapturePermission(const SecurityOrigin&, const FrameInfo& frame, MediaCaptureType type,
                                                    std::function<void(MediaCapturePermission)> decide) {
    weakly(
        application_, [&](MusicApplication& app) { app.requestMediaCapturePermission(frame, type, std::move(decide)); }, [&] { decide(MediaCapturePermission::Deny); })();
}

}  // namespace lirano
