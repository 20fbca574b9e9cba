#pragma once
// The embedded web view: loading, scripts, message channels, and the events
// the page's navigation and UI produce. Events go to one WebViewDelegate;
// every default answer there is the refusing one, so an event nobody handles
// fails closed.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Color.h"
#include "platform/WebDownload.h"
#include "support/Json.h"
#include "support/Result.h"
#include "support/Url.h"

namespace lirano {

// A frame's security origin as the page engine reports it. An opaque origin
// (sandboxed frame, data: or about: documents) has an empty protocol.
struct SecurityOrigin {
    std::string protocol;  // "http", without the colon
    std::string host;
    int port = 0;          // 0 when the engine reports no explicit port
    friend bool operator==(const SecurityOrigin&, const SecurityOrigin&) = default;
};

struct FrameInfo {
    bool isMainFrame = false;
    SecurityOrigin securityOrigin;
};

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct NavigationAction {
    std::optional<Url> url;               // the request's URL; nothing when it has none
    std::optional<FrameInfo> sourceFrame;  // nothing when the engine cannot say
    std::optional<FrameInfo> targetFrame;  // nothing for a new-window request
    NavigationType navigationType = NavigationType::Other;
    bool shouldPerformDownload = false;    // a link with a download attribute
};

struct NavigationResponse {
    std::optional<Url> url;
    std::string mimeType;
    bool canShowMIMEType = false;
    bool isMainFrame = true;
};

enum class NavigationPolicy { Cancel, Allow, Download };

// A message the page posted on a registered channel. A backend may hand a
// long text that is canonical base64 over as the bytes it encodes (a JSON
// binary value); the shell treats it as that very text.
struct ScriptMessage {
    std::string name;  // the channel
    Json body;
    FrameInfo frameInfo;
};

// The page's pending request is completed exactly once: with a result, with
// an error text, or with neither ("no result").
struct ScriptReplyValue {
    std::optional<Json> result;
    std::optional<std::string> error;
};
using ScriptReply = std::function<void(ScriptReplyValue)>;

// What a message may cost the shell, decided from its channel and sender
// before its body is read. A refused sender gets `refusal` and its body is
// never converted or copied; an admitted one may bring at most `bodyBytes`
// as the page sent it (the backend measures its own encoding), and a larger
// body gets `oversized` unread.
struct ScriptMessageAdmission {
    std::optional<ScriptReplyValue> refusal;
    std::size_t bodyBytes = 0;
    ScriptReplyValue oversized;
};

enum class MediaCaptureType { Camera, Microphone, CameraAndMicrophone };
enum class MediaCapturePermission { Prompt, Grant, Deny };

struct OpenPanelParameters {
    bool allowsDirectories = false;
    bool allowsMultipleSelection = false;
};

// Every method is called on the main thread by the backend. Each completion
// must be called exactly once, at once or later on the main thread.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;

    // Navigation delegate.
    virtual void decidePolicyForNavigationAction(const NavigationAction&, std::function<void(NavigationPolicy)> decide) {
        decide(NavigationPolicy::Cancel);
    }
    virtual void decidePolicyForNavigationResponse(const NavigationResponse&, std::function<void(NavigationPolicy)> decide) {
        decide(NavigationPolicy::Cancel);
    }
    // A request for a new window (no target frame, or window.open). The shell
    // never creates one.
    virtual void createWebViewFor(const NavigationAction&) {}
    // A navigation action or response became a download (the policy answered
    // Download, or the engine turned it into one). Unhandled, it is cancelled.
    virtual void didBecomeDownload(std::shared_ptr<WebDownload> download) { download->cancel(); }
    // Load finished for any navigation of the view.
    virtual void didFinishNavigation() {}
    // The main frame began to show a new document (a load, a reload, a
    // history step); the one shown before is gone.
    virtual void didCommitNavigation() {}
    // The load failed before any content arrived. `error.cancelled` is set
    // when a newer load replaced this one.
    virtual void didFailProvisionalNavigation(const Error&) {}
    virtual void webContentProcessDidTerminate() {}

    // Script messages on the registered channels: admitted (or refused) by
    // channel and sender first, then delivered with their body.
    virtual ScriptMessageAdmission admitScriptMessage(const std::string& /*channel*/, const FrameInfo&) {
        return {ScriptReplyValue{std::nullopt, std::string("unavailable")}, 0, {}};
    }
    virtual void didReceiveScriptMessage(const ScriptMessage&, ScriptReply reply) {
        reply({std::nullopt, std::string("unavailable")});
    }

    // UI delegate: script dialogs, file picker, media permission.
    virtual void runJavaScriptAlert(const std::string& /*message*/, const FrameInfo&, std::function<void()> done) { done(); }
    virtual void runJavaScriptConfirm(const std::string&, const FrameInfo&, std::function<void(bool)> done) { done(false); }
    virtual void runJavaScriptTextInput(const std::string& /*prompt*/, const std::optional<std::string>& /*defaultText*/,
                                        const FrameInfo&, std::function<void(std::optional<std::string>)> done) {
        done(std::nullopt);
    }
    virtual void runOpenPanel(const OpenPanelParameters&, const FrameInfo&,
                              std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
        done(std::nullopt);
    }
    virtual void requestMediaCapturePermission(const SecurityOrigin&, const FrameInfo&, MediaCaptureType,
                                               std::function<void(MediaCapturePermission)> decide) {
        decide(MediaCapturePermission::Deny);
    }
};

struct UserScript {
    std::string source;
    bool atDocumentStart = true;
    bool mainFrameOnly = true;
    friend bool operator==(const UserScript&, const UserScript&) = default;
};

// Fixed at creation, as the engine's configuration is. Channels are
// registered with reply, in the page's content world, in this order.
struct WebViewConfiguration {
    bool elementFullscreenEnabled = true;
    bool persistentDataStore = true;  // the default persistent website data store
    std::vector<std::string> channels;
    std::vector<UserScript> userScripts;
    Rgba underPageBackground{0.045, 0.035, 0.065, 1};
};

// Why a view has no web content at all: the load fails at once with the
// domain "LiranoWebEngine" and one of these codes.
inline constexpr const char* kWebEngineDomain = "LiranoWebEngine";
enum class WebEngineFailure {
    Missing = 1,              // the engine could not be loaded
    NoSandboxNamespaces = 2,  // its sandbox cannot make the namespaces it needs
    EscapedBusPath = 3,       // a message-bus socket path its sandbox cannot find
};

class WebView {
public:
    virtual ~WebView() = default;
    // The view keeps the delegate (which must hold the application weakly);
    // without one every event gets the refusing answer.
    virtual void setDelegate(std::shared_ptr<WebViewDelegate> delegate) = 0;
    // Loads with the standard cache policy and the given request timeout.
    virtual void load(const Url& url, double timeoutSeconds) = 0;
    // The URL the view shows now (the committed or pending main-frame URL).
    virtual std::optional<Url> url() const = 0;
    virtual bool isLoading() const = 0;
    // Evaluates in the main frame's page world. The completion (optional; main
    // thread) receives the script's value or the error it raised.
    virtual void evaluateJavaScript(const std::string& script, std::function<void(Result<Json>)> completion = {}) = 0;
    // Removes what the engine keeps for this application's pages (caches,
    // storage, cookies) through its data manager, then its folders for
    // them. The completion (main thread) gets the folders that are still
    // there; none when everything is gone.
    virtual void removeWebsiteData(std::function<void(std::vector<std::filesystem::path> kept)> completion) = 0;
};

}  // namespace lirano
