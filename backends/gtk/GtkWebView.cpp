/*
 * Connects a WebKitGTK web view to a delegate: WebKit's signals become delegate calls, and the
 * delegate's answers are carried back to WebKit. The signal handlers are static functions that get
 * the object as a raw pointer, so connect() has to run before any event arrives and the destructor
 * disconnects them again. Policy, file and permission requests are held by the answer callbacks
 * that share them, so an answer may come long after the handler returned, and a request whose
 * callbacks are all dropped is refused. A blank starting page can be loaded early to get the web
 * process going; its events are kept from the delegate until load() is called for the first time.
 * Removing website data works in two steps: WebKit clears its own stores, then the data folders
 * are deleted.
 */
#include "GtkWebView.h"

#include <gio/gio.h>

#include <utility>

#include "CallbackGuard.h"
#include "GObjectPtr.h"
#include "GlibCallback.h"
#include "GlibLog.h"
#include "GtkWebDownload.h"
#include "support/Weakly.h"

namespace lirano::gtk {

namespace {

// Holds a WebKit request until it is answered; one that is dropped
// unanswered gets the refusing answer, so nothing defaults to "allow".
template <class T>
class Pending {
public:
    Pending(T* object, void (*refuse)(T*)) : object_(retained(object)), refuse_(refuse) {}
    // Refuses only while object_ is still set, that is, when take() was not called. The answer
    // callbacks share one Pending through a shared_ptr, so this runs when the last copy of them is
    // gone.
    ~Pending() {
        if (object_ && refuse_)
            refuse_(object_.get());
    }
    // A second copy could answer or refuse the same request again.
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // The object, once; later calls get null.
    GObjectPtr<T> take() { return std::move(object_); }

private:
    // Doubles as the "unanswered" mark: take() moves it out, and the null left behind silences
    // both later answers and the destructor.
    GObjectPtr<T> object_;
    void (*refuse_)(T*);
};

// A page that loads in no time and needs nothing from the network.
constexpr const char* kStartingPage = "about:blank";

void ignoreDecision(WebKitPolicyDecision* decision) { webkit_policy_decision_ignore(decision); }
void cancelChooser(WebKitFileChooserRequest* request) { webkit_file_chooser_request_cancel(request); }
void denyPermission(WebKitPermissionRequest* request) { webkit_permission_request_deny(request); }

// A null or empty address gives no Url and is not handed to the parser.
std::optional<Url> parseUri(const char* uri) { return uri && *uri ? Url::parse(uri) : std::nullopt; }

// Completes a policy decision as the delegate answered.
void apply(WebKitPolicyDecision* decision, NavigationPolicy policy) {
    switch (policy) {
    case NavigationPolicy::Allow: webkit_policy_decision_use(decision); break;
    case NavigationPolicy::Download: webkit_policy_decision_download(decision); break;
    case NavigationPolicy::Cancel: webkit_policy_decision_ignore(decision); break;
    }
}

}  // namespace

// Sinking takes over the floating reference of a new widget, or adds a reference to one that is
// already owned; either way the destructor has exactly one to give back. The object must be owned
// by a shared_ptr, since handlers call weak_from_this().
GtkWebView::GtkWebView(WebKitWebView* view, MicrophoneQuestion askMicrophone)
    : view_(WEBKIT_WEB_VIEW(g_object_ref_sink(view))), askMicrophone_(std::move(askMicrophone)) {}

// The helpers made in connect() were given view_, and the channel callbacks capture this, so they
// go first. The view's reference is released last because everything before it still uses the view
// or the session borrowed from it.
GtkWebView::~GtkWebView() {
    channels_.reset();
    requests_.reset();
    g_signal_handlers_disconnect_by_data(view_, this);
    if (session_)
        g_signal_handlers_disconnect_by_data(session_, this);
    g_object_unref(view_);
}

// Call it once per object; a second call would connect each handler again and report each event
// twice.
void GtkWebView::connect() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebView::decidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkWebView::create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebView::loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkWebView::loadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWebView::processTerminated), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkWebView::scriptDialog), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(&GtkWebView::fileChooser), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWebView::permission), this);
    // Downloads are announced by the session, not by the view, so downloadStarted has to check
    // which view a download belongs to. The session is borrowed: no reference is taken here.
    session_ = webkit_web_view_get_network_session(view_);
    if (session_)
        g_signal_connect(session_, "download-started", G_CALLBACK(&GtkWebView::downloadStarted), this);
    requests_ = std::make_unique<FrameRequests>(view_);
    channels_ = std::make_unique<PageChannelHost>(
        view_, [this](PageMessage message, PageReply reply) { received(std::move(message), std::move(reply)); },
        [this](const std::string& channel, const SenderFrame& sender) {
            // Asked about the channel name and the sending frame, so the delegate can turn a
            // message away by its origin.
            return delegate().admitScriptMessage(channel, frameFrom(sender));
        });
}

void GtkWebView::setDelegate(std::shared_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }

WebViewDelegate& GtkWebView::delegate() const {
    // Without a delegate every event gets the refusing default answers.
    static WebViewDelegate refusing;
    // The fallback object is shared by all views without a delegate, so callers need no null
    // check.
    return delegate_ ? *delegate_ : refusing;
}

// Does nothing the second time, or once a real load was requested, because the blank page would
// then replace the delegate's page.
void GtkWebView::startWebProcess() {
    if (startingPage_ || loadRequested_)
        return;
    // Set before the load so that startingPageEvent() already holds when WebKit asks for the
    // policy decision on it.
    startingPage_ = true;
    webkit_web_view_load_uri(view_, kStartingPage);
}

void GtkWebView::load(const Url& url, double) {
    // Set before the load call: from here on events count as the delegate's, and startWebProcess()
    // no longer has any effect.
    loadRequested_ = true;
    // WebKitGTK has no per-request timeout; the workspace load has its own deadline.
    webkit_web_view_load_uri(view_, url.text().c_str());
}

// The empty starting page is no page of the delegate's.
std::optional<Url> GtkWebView::url() const {
    // Before the first load() the view may report about:blank; the caller gets no address instead.
    return loadRequested_ ? parseUri(webkit_web_view_get_uri(view_)) : std::nullopt;
}

// True from startWebProcess() until the first load(). The load, failure and process handlers stay
// silent towards the delegate while it holds.
bool GtkWebView::startingPageEvent() const { return startingPage_ && !loadRequested_; }

bool GtkWebView::isLoading() const { return webkit_web_view_is_loading(view_); }

namespace {

// Carries the request through WebKit's C callback as one heap object. It has its own copy of the
// folder list, so the removal does not need the view to live on until WebKit is done.
struct DataRemoval {
    std::vector<std::filesystem::path> folders;
    std::function<void(std::vector<std::filesystem::path>)> completion;
};

// Removes one folder the shell made for the engine, and its parent (the
// application's own folder) once that is empty; never follows a link.
bool removeEngineFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // symlink_status looks at the entry itself. With status() a link to a directory would pass the
    // check below as a directory.
    const auto status = std::filesystem::symlink_status(folder, ec);
    // Tested before ec, because a missing path may set ec as well. A folder that is already gone
    // counts as removed.
    if (status.type() == std::filesystem::file_type::not_found)
        return true;
    // A link or a plain file in the folder's place is left alone and reported as kept.
    if (ec || status.type() != std::filesystem::file_type::directory)
        return false;
    std::filesystem::remove_all(folder, ec);
    if (ec)
        return false;
    // The application's folder goes only when empty (another file of ours may still be there) and never as a link.
    if (std::filesystem::symlink_status(folder.parent_path(), ec).type() == std::filesystem::file_type::directory)
        std::filesystem::remove(folder.parent_path(), ec);
    // The parent does not affect the result: if other entries keep it from being removed, the
    // error is dropped and the folder itself still counts as removed.
    return true;
}

// Runs on the main thread once the data manager has cleared what it keeps.
void websiteDataCleared(GObject* manager, GAsyncResult* result, gpointer data) {
    // Takes back ownership of the object allocated in removeWebsiteData, so it is freed on every
    // way out of here.
    std::unique_ptr<DataRemoval> removal(static_cast<DataRemoval*>(data));
    guard("website data removal", [&] {
        GError* error = nullptr;
        // A null manager means there was no session data to clear, so there is no result to
        // finish. A failed clear is only logged; the folders are still removed below.
        if (manager && !webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
            backendLog().write("backend", LogLevel::Error,
                               std::string("The web engine kept its data: ") + (error ? error->message : "unknown error"));
            g_clear_error(&error);
        }
        // Collects the folders that could not be removed; an empty list tells the caller that all
        // of them are gone.
        std::vector<std::filesystem::path> kept;
        for (const auto& folder : removal->folders)
            if (!removeEngineFolder(folder))
                kept.push_back(folder);
        removal->completion(std::move(kept));
    });
}

}  // namespace

void GtkWebView::removeWebsiteData(std::function<void(std::vector<std::filesystem::path> kept)> completion) {
    WebKitWebsiteDataManager* manager = session_ ? webkit_network_session_get_website_data_manager(session_) : nullptr;
    // Owned by websiteDataCleared, which has to run exactly once for it on either path below.
    auto* removal = new DataRemoval{dataFolders_, std::move(completion)};
    // Without a manager the completion runs before this method returns; otherwise it runs later
    // from the main loop. Callers have to cope with both.
    if (!manager) {
        websiteDataCleared(nullptr, nullptr, removal);
        return;
    }
    // A time span of 0 clears everything, whenever it was stored.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, &websiteDataCleared, removal);
}

void GtkWebView::evaluateJavaScript(const std::string& script, std::function<void(Result<Json>)> completion) {
    // With no one to tell, no callback is passed, so neither the result nor a script error is
    // reported. The length -1 means that the script ends at its null byte.
    if (!completion) {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr, &callBoxed,
        boxed("script evaluation", [completion = std::move(completion)](GObject* source, GAsyncResult* result) {
            GError* raw = nullptr;
            GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
            GErrorPtr error(raw);
            // A null value means that the script could not be run or threw; the details are in the
            // error.
            if (!value) {
                completion(fail("WebKitJavascriptError", error ? error->code : 0, errorText(error.get())));
                return;
            }
            // Handled before the conversion because undefined has no JSON form. A script that ends
            // without a value therefore succeeds with null instead of failing below.
            if (jsc_value_is_undefined(value.get()) || jsc_value_is_null(value.get())) {
                completion(Json(nullptr));
                return;
            }
            const std::string json = takeString(jsc_value_to_json(value.get(), 0));
            auto parsed = parseJson(json);
            // Reported as a failure with code 0, so the caller can tell it from a script that
            // really returned null.
            if (!parsed) {
                completion(fail("WebKitJavascriptError", 0, "the result has no JSON form"));
                return;
            }
            completion(std::move(*parsed));
        }));
}

FrameInfo GtkWebView::frameFrom(const SenderFrame& sender) {
    return FrameInfo{sender.isMainFrame, SecurityOrigin{sender.protocol, sender.host, sender.port}};
}

// Describes the page by the view's current address, at the moment of the call; a view without an
// address is treated as having an empty one.
FrameInfo GtkWebView::mainFrameInfo() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return frameFrom(senderFrameFrom(uri ? uri : "", true));
}

FrameInfo GtkWebView::requestFrame(FrameRequestKind kind) {
    const auto sender = requests_ ? requests_->take(kind) : std::nullopt;
    // With no sender on record the delegate gets a default FrameInfo. The main frame is not put in
    // its place, which would credit the request to an origin that may not have made it.
    return sender ? frameFrom(*sender) : FrameInfo{};
}

NavigationType GtkWebView::navigationTypeOf(WebKitNavigationAction* action) {
    // A redirect is never the user's click, whatever started the chain.
    if (webkit_navigation_action_is_redirect(action))
        return NavigationType::Other;
    // Example: a clicked link whose server redirects is reported first as LinkActivated, then as
    // Other for the redirected address, which returned above.
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
    }
}

// Used for both navigations and new windows. The missing targetFrame is what tells the delegate
// that a new window was asked for; the source is described by the main frame in both cases.
NavigationAction GtkWebView::actionFrom(WebKitNavigationAction* action, bool newWindow) const {
    NavigationAction result;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    result.url = parseUri(request ? webkit_uri_request_get_uri(request) : nullptr);
    result.navigationType = navigationTypeOf(action);
    result.sourceFrame = mainFrameInfo();
    if (!newWindow)
        result.targetFrame = mainFrameInfo();
    // WebKitGTK does not expose the download attribute; it turns such a
    // link into a download itself once the navigation is allowed.
    result.shouldPerformDownload = false;
    return result;
}

gboolean GtkWebView::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // Stays false unless the address is confirmed to be the starting page, so anything else takes
    // the normal way through the delegate.
    bool starting = false;
    guard("starting page decision", [&] {
        if (!self->startingPageEvent() || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return;
        // The view's own starting page, before anything was loaded for the delegate.
        WebKitURIRequest* request = webkit_navigation_action_get_request(
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        // g_strcmp0 accepts a null address, which simply does not match.
        starting = request && g_strcmp0(webkit_uri_request_get_uri(request), kStartingPage) == 0;
    });
    if (starting) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Made outside the guarded block and shared with the callbacks. If the delegate drops its
    // callback without calling it, the last copy's end ignores the decision.
    auto pending = std::make_shared<Pending<WebKitPolicyDecision>>(decision, ignoreDecision);
    guard("policy decision", [&] {
        // May be called at once, later or more than once; only the first call finds the decision,
        // the rest do nothing.
        auto decide = [pending](NavigationPolicy policy) {
            if (auto decision = pending->take())
                apply(decision.get(), policy);
        };
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
            NavigationResponse navigation;
            navigation.url = parseUri(answer ? webkit_uri_response_get_uri(answer) : nullptr);
            navigation.mimeType = GtkWebDownload::responseOf(answer).mimeType;
            navigation.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(response);
            navigation.isMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(response);
            self->delegate().decidePolicyForNavigationResponse(navigation, decide);
            return;
        }
        // Both remaining decision types, a navigation and a new window, are navigation policy
        // decisions, so this cast holds for either.
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // As on the Mac: the policy first, then the new-window request if
            // it was allowed. No window is ever opened either way.
            const NavigationAction request = self->actionFrom(action, true);
            // Holds the view weakly, so an answer that is still outstanding does not keep the view
            // alive.
            auto createFor = weakly(self->weak_from_this(),
                                    [request](GtkWebView& view) { view.delegate().createWebViewFor(request); });
            self->delegate().decidePolicyForNavigationAction(request, [pending, createFor](NavigationPolicy policy) mutable {
                auto decision = pending->take();
                if (!decision)
                    return;
                if (policy == NavigationPolicy::Download) {
                    webkit_policy_decision_download(decision.get());
                    return;
                }
                // Applies to Allow as well as Cancel: WebKit is told to drop the navigation, and
                // with Allow the delegate is then asked through createWebViewFor what to do with
                // the address.
                webkit_policy_decision_ignore(decision.get());
                if (policy == NavigationPolicy::Allow)
                    createFor();
            });
            return;
        }
        self->delegate().decidePolicyForNavigationAction(self->actionFrom(action, false), decide);
    });
    // TRUE tells WebKit that the decision is taken care of here, which is what allows it to be
    // answered after this handler has returned.
    return TRUE;
}

GtkWidget* GtkWebView::create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    guard("new window request", [&] {
        auto* self = static_cast<GtkWebView*>(data);
        self->delegate().createWebViewFor(self->actionFrom(action, true));
    });
    // Null means that no new view is provided; the delegate has only been told of the request.
    return nullptr;
}

void GtkWebView::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    guard("load change", [&] {
        auto* self = static_cast<GtkWebView*>(data);
        if (self->startingPageEvent())
            return;
        // Clears a mark left by an earlier load. A failing load then runs: started sets false,
        // loadFailed sets true, finished reads true, resets it and reports nothing.
        if (event == WEBKIT_LOAD_STARTED)
            self->loadFailed_ = false;
        if (event == WEBKIT_LOAD_COMMITTED)
            self->delegate().didCommitNavigation();
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        // WebKitGTK ends a failed load with "finished" too; only a load
        // that did not fail has finished in the navigation delegate's sense.
        if (std::exchange(self->loadFailed_, false))
            return;
        self->delegate().didFinishNavigation();
    });
}

gboolean GtkWebView::loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
    guard("load failure", [&] {
        if (static_cast<GtkWebView*>(data)->startingPageEvent())
            return;
        // Set before the check below, so a load that breaks off after its page was committed is
        // not reported as finished either, although no provisional failure is sent for it.
        static_cast<GtkWebView*>(data)->loadFailed_ = true;
        // Only failures before the page began to arrive are provisional.
        if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED)
            return;
        // Marks a load that was cancelled or cut off by a policy decision, for instance one turned
        // into a download, so the delegate can tell it from a real network failure.
        const bool replaced =
            error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
        Error failure{error ? g_quark_to_string(error->domain) : "WebKitNetworkError", error ? error->code : 0,
                      errorText(error), replaced};
        static_cast<GtkWebView*>(data)->delegate().didFailProvisionalNavigation(failure);
    });
    // No error page: it would load as a page of the failing address.
    return TRUE;
}

void GtkWebView::processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    guard("web process end", [&] {
        auto* self = static_cast<GtkWebView*>(data);
        // The frames on record belong to the process that ended, so they are cleared even when
        // only the starting page was lost.
        if (self->requests_)
            self->requests_->clear();
        // Before any load of the delegate's there was no page to lose; the first load starts a new process.
        if (self->startingPageEvent())
            return;
        self->delegate().webContentProcessDidTerminate();
    });
}

gboolean GtkWebView::scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // Handled asynchronously: the reference taken here is the one that
    // webkit_script_dialog_close gives back, once, whatever answered the
    // dialog (or when nothing did). WebKit must not see the dialog closed
    // while it is still emitting the signal, so the close always comes from
    // the main loop afterwards, even for an answer given at once.
    webkit_script_dialog_ref(dialog);
    // The deleter does not free anything itself; it schedules the close. It runs when the last
    // holder lets go, so the dialog is closed once, no matter which path released it.
    auto closer = std::shared_ptr<WebKitScriptDialog>(dialog, [](WebKitScriptDialog* d) {
        g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
            webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(data));
            return G_SOURCE_REMOVE;
        }, d, nullptr);
    });
    guard("script dialog", [&] {
        const std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
        const FrameInfo frame = self->requestFrame(FrameRequestKind::Dialog);
        // All copies of the answer callback share this one slot. The first answer empties it, so a
        // second one finds null and changes nothing. The local closer holds the dialog as well,
        // which keeps the close from being scheduled before this block is done.
        auto once = std::make_shared<std::shared_ptr<WebKitScriptDialog>>(closer);
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            self->delegate().runJavaScriptAlert(message, frame, [once] { once->reset(); });
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            self->delegate().runJavaScriptConfirm(message, frame, [once](bool confirmed) {
                // The answer has to be stored before the slot is reset, because the reset may
                // schedule the close.
                if (*once)
                    webkit_script_dialog_confirm_set_confirmed(once->get(), confirmed);
                once->reset();
            });
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            const char* preset = webkit_script_dialog_prompt_get_default_text(dialog);
            // Keeps a prompt without a default text apart from one whose default is the empty
            // string.
            std::optional<std::string> defaultText;
            if (preset)
                defaultText = preset;
            self->delegate().runJavaScriptTextInput(message, defaultText, frame,
                                                    [once](std::optional<std::string> text) {
                                                        // Closing without a text answers null.
                                                        if (*once && text)
                                                            webkit_script_dialog_prompt_set_text(once->get(), text->c_str());
                                                        once->reset();
                                                    });
            break;
        }
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            // The shell never navigates away from a page the user edits; let it go.
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        }
    });
    return TRUE;
}

gboolean GtkWebView::fileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    auto pending = std::make_shared<Pending<WebKitFileChooserRequest>>(request, cancelChooser);
    guard("file chooser", [&] {
        OpenPanelParameters parameters;
        // WebKitGTK has no directory flag on the request; folders are never offered.
        parameters.allowsDirectories = false;
        parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
        self->delegate().runOpenPanel(parameters, self->requestFrame(FrameRequestKind::Chooser),
                                      [pending](std::optional<std::vector<std::filesystem::path>> files) {
                                          auto request = pending->take();
                                          if (!request)
                                              return;
                                          // No answer and an empty selection are treated alike, as
                                          // the user cancelling.
                                          if (!files || files->empty()) {
                                              webkit_file_chooser_request_cancel(request.get());
                                              return;
                                          }
                                          // Owns the strings that the pointer list below refers
                                          // to. It is filled completely before any c_str() is
                                          // taken, since growing the vector could move the strings
                                          // and leave pointers dangling.
                                          std::vector<std::string> paths;
                                          for (const auto& file : *files)
                                              paths.push_back(file.string());
                                          std::vector<const gchar*> list;
                                          for (const auto& path : paths)
                                              list.push_back(path.c_str());
                                          // WebKit takes no count; the null entry ends the list.
                                          list.push_back(nullptr);
                                          webkit_file_chooser_request_select_files(request.get(), list.data());
                                      });
    });
    return TRUE;
}

gboolean GtkWebView::permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    auto pending = std::make_shared<Pending<WebKitPermissionRequest>>(request, denyPermission);
    guard("permission request", [&] {
        if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
            return;  // notifications, location, devices and the rest: denied when `pending` goes
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Screen capture is refused here without asking the delegate, when pending goes.
        if (webkit_user_media_permission_is_for_display_device(media))
            return;
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        if (!audio && !video)
            return;
        // Example: audio and video both true give CameraAndMicrophone; audio alone gives
        // Microphone; past the check above, what is left is video alone.
        const MediaCaptureType type = audio && video ? MediaCaptureType::CameraAndMicrophone
                                      : audio        ? MediaCaptureType::Microphone
                                                     : MediaCaptureType::Camera;
        // Shared by the delegate's refusal and the consent path; it does nothing if the request
        // was already answered.
        const auto deny = [pending] {
            if (auto request = pending->take())
                webkit_permission_request_deny(request.get());
        };
        // "Prompt": there is no system prompt here, so the shell's own
        // consent answers, asked once and remembered.
        auto askUser = weakly(
            self->weak_from_this(),
            [pending, deny](GtkWebView& view) {
                // With no question to put to the user there is no consent, so the request is
                // denied.
                if (!view.askMicrophone_) {
                    deny();
                    return;
                }
                view.askMicrophone_([pending](bool granted) {
                    if (auto request = pending->take()) {
                        if (granted)
                            webkit_permission_request_allow(request.get());
                        else
                            webkit_permission_request_deny(request.get());
                    }
                });
            },
            deny);
        const FrameInfo frame = self->requestFrame(FrameRequestKind::Media);
        // The origin argument is left empty; the asking page is described by frame.
        self->delegate().requestMediaCapturePermission(
            SecurityOrigin{}, frame, type, [pending, deny, askUser](MediaCapturePermission decision) mutable {
                if (decision == MediaCapturePermission::Grant) {
                    if (auto request = pending->take())
                        webkit_permission_request_allow(request.get());
                    return;
                }
                if (decision == MediaCapturePermission::Deny) {
                    deny();
                    return;
                }
                // Reached for an answer that is neither Grant nor Deny; the request stays open
                // until the user has answered.
                askUser();
            });
    });
    return TRUE;
}

void GtkWebView::downloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    guard("download start", [&] {
        auto* self = static_cast<GtkWebView*>(data);
        // Several views can share a session, and each hears of all its downloads. One that has no
        // view, or another one, is cancelled here.
        if (webkit_download_get_web_view(download) != self->view_) {
            webkit_download_cancel(download);
            return;
        }
        // The counter gives each download of this view its own identity.
        auto wrapped = std::make_shared<GtkWebDownload>(download, self->nextDownload_++);
        // Started before the delegate hears of it, so its signals are connected and it keeps
        // itself alive even if the delegate does not hold on to it.
        wrapped->start();
        self->delegate().didBecomeDownload(wrapped);
    });
}

void GtkWebView::received(PageMessage message, PageReply reply) {
    ScriptMessage script;
    script.name = std::move(message.channel);
    // A message without a body reaches the delegate as JSON null.
    script.body = message.body ? std::move(*message.body) : Json(nullptr);
    script.frameInfo = frameFrom(message.frame);
    // The callback keeps its own copy of the reply, so the delegate may answer after this method
    // has returned.
    delegate().didReceiveScriptMessage(script, [reply](ScriptReplyValue value) { reply.answer(value); });
}

}  // namespace lirano::gtk
