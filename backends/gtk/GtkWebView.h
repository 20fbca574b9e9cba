#pragma once
// The WebView port on WebKitWebView. Every engine event goes to the one
// delegate; decisions are made asynchronously on referenced WebKit objects.
//
// WebKitGTK does not say which frame started a navigation, raised a script
// dialog, opened a file chooser or asked for the microphone. Navigations are
// attributed to the main frame with the origin of the page the view shows:
// the navigation policy keeps every frame of the workspace on the local
// origin or opaque. Dialogs, choosers and capture-device requests get the
// frame the web process extension reports for them (`FrameRequests`), and
// no frame at all, which every check refuses, when it reports none. Page
// channel messages carry their real frame too.
#include <webkit/webkit.h>

#include <memory>

#include "FrameRequests.h"
#include "PageChannelHost.h"
#include "platform/WebView.h"

namespace lirano::gtk {

class GtkWebView final : public WebView, public std::enable_shared_from_this<GtkWebView> {
public:
    using MicrophoneQuestion = std::function<void(std::function<void(bool)>)>;
    // Takes the floating view; `askMicrophone` asks the user when the page
    // may use the microphone only with the user's consent.
    GtkWebView(WebKitWebView* view, MicrophoneQuestion askMicrophone);
    ~GtkWebView() override;
    // Connects the view's signals; call once the object is owned by a
    // shared_ptr.
    void connect();

    // Starts the view's web process now, with an empty page that nothing
    // but this view sees, so that the first real load finds it running:
    // WebKit otherwise starts it only for the first load. Once.
    void startWebProcess();

    void setDelegate(std::shared_ptr<WebViewDelegate> delegate) override;
    void load(const Url& url, double timeoutSeconds) override;
    std::optional<Url> url() const override;
    bool isLoading() const override;
    void evaluateJavaScript(const std::string& script, std::function<void(Result<Json>)> completion) override;
    void removeWebsiteData(std::function<void(std::vector<std::filesystem::path> kept)> completion) override;
    // The folders the view's persistent session keeps its data and cache in,
    // which the shell made for it and removes with its data.
    void setDataFolders(std::vector<std::filesystem::path> folders) { dataFolders_ = std::move(folders); }

    // The engine's view.
    WebKitWebView* view() const { return view_; }
    // The page channels of the view, once connected.
    const PageChannelHost* channels() const { return channels_.get(); }
    // The frame that navigations are attributed to.
    FrameInfo mainFrameInfo() const;
    // The frame a dialog, chooser or capture request arriving now comes
    // from; a frame no check trusts when the extension named none.
    FrameInfo requestFrame(FrameRequestKind kind);

    static NavigationType navigationTypeOf(WebKitNavigationAction* action);
    static FrameInfo frameFrom(const SenderFrame& sender);

private:
    WebViewDelegate& delegate() const;
    // An engine event of the starting page, which the delegate never sees.
    bool startingPageEvent() const;
    NavigationAction actionFrom(WebKitNavigationAction* action, bool newWindow) const;

    // Signal handlers; all run on the main thread.
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void loadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
    static gboolean fileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
    static gboolean permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static void downloadStarted(WebKitNetworkSession*, WebKitDownload*, gpointer self);
    void received(PageMessage message, PageReply reply);

    WebKitWebView* view_ = nullptr;
    WebKitNetworkSession* session_ = nullptr;
    std::vector<std::filesystem::path> dataFolders_;
    MicrophoneQuestion askMicrophone_;
    std::shared_ptr<WebViewDelegate> delegate_;
    std::unique_ptr<PageChannelHost> channels_;
    std::unique_ptr<FrameRequests> requests_;
    DownloadIdentity nextDownload_ = 1;
    bool loadFailed_ = false;  // the current load failed; its "finished" is not reported
    bool startingPage_ = false;  // the empty page of startWebProcess was asked for
    bool loadRequested_ = false;  // load() was called: every later event is the delegate's
};

}  // namespace lirano::gtk
