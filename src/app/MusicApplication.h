#pragma once
// The one application object: it owns the whole state of the shell. Each area
// defines its operations in its own files (service/WorkerLaunch.cpp defines
// startWorker, service/QuitProtocol.cpp finishQuit…) and writes only its own
// state; this header is the state and the list of those operations.
//
// Every field belongs to the main thread. A callback that runs there holds
// the object through weakly(weak_from_this(), …); background work hands its
// result to the main queue through platform().mainQueue->bind(weak_from_this(), …).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/LibraryState.h"
#include "capture/VoiceState.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Panels.h"
#include "platform/Platform.h"
#include "platform/WebView.h"
#include "service/ConnectionState.h"
#include "service/QuitState.h"
#include "service/RecoveryState.h"
#include "service/ServiceRunState.h"
#include "support/Json.h"
#include "support/Owned.h"
#include "support/Url.h"
#include "support/Weakly.h"
#include "text/NativeInterfaceCopy.h"
#include "uninstall/UninstallState.h"
#include "web/DownloadsState.h"
#include "web/ExportsState.h"
#include "web/PageState.h"

namespace lirano {

class ChildProcess;
class Window;
class WebView;
class MusicLaunchView;
class RetryButton;
struct MenuModel;

// Whether the failure display offers the retry button.
enum class RetryAvailable { No, Yes };
// Whether the service confirmed its cleanup before the quit ended.
enum class Confirmed { No, Yes };
// Whether a storage choice moves the models only, or places the whole workspace.
enum class ModelsOnly { No, Yes };

class MusicApplication : public std::enable_shared_from_this<MusicApplication> {
public:
    explicit MusicApplication(Platform platform);
    ~MusicApplication();
    MusicApplication(const MusicApplication&) = delete;
    MusicApplication& operator=(const MusicApplication&) = delete;

    const Platform& platform() const { return platform_; }

    // ---- Fields, in their documented order. ----------------------------------
    // An area's state is read anywhere through `->` and written only by its
    // writer class, defined in the one file named beside it (a write anywhere
    // else does not compile). The numbers are the fields' documented ones.
    NativeInterfaceCopy interfaceCopy;                     // 1
    std::shared_ptr<Window> window;                        // 2   set once at launch
    std::shared_ptr<WebView> browser;                      // 3   set once at launch
    std::shared_ptr<MusicLaunchView> launchView;           // 4   set once at launch
    std::shared_ptr<RetryButton> reconnectButton;          // 5   set once at launch
    Owned<ServiceRunWriter, ServiceRunState> serviceRun;   // 6, 8–10, 12  service runs: service/WorkerLaunch.cpp
    Owned<RecoveryWriter, RecoveryState> recovery;         // 7            startup recovery: service/StartupRecovery.cpp
    Owned<ConnectionWriter, ConnectionState> connection;   // 11, 28–34    connection: service/WorkspaceConnection.cpp
    Owned<UninstallWriter, UninstallState> uninstall;      // 13–20        uninstall: uninstall/UninstallFlow.cpp
    Owned<QuitWriter, QuitState> quit;                     // 21–27        quit: service/QuitProtocol.cpp
    const Logger lifecycleLog;                             // 35
    Owned<ExportWriter, ExportsState> exportSave;          // 36           export saves: web/ExportSave.cpp
    Owned<VoiceWriter, VoiceState> voice;                  // 37           voice capture: capture/VoiceRecorderAccess.cpp
    Owned<DownloadWriter, DownloadsState> downloads;       // 38–39        downloads: web/Downloads.cpp
    Owned<LibraryWriter, LibraryState> library;            // beyond 39    missing library: app/MissingLibrary.cpp
    Owned<PageWriter, PageState> page;                     // beyond 39    page end: web/PageEnd.cpp

    // ---- Operations, grouped by the area that defines them. ------------------
    // Each area adds its declarations to its own block only.

    // app/
    // Launching finished: menus, window, web view with its channels, the
    // launch screen, the first message, then the connection worker.
    void applicationDidFinishLaunching();
    // Removes the hidden siblings an ended run left and keeps this run's journal of them.
    void startSaveJournal();
    // A system library the platform maps on its first use is missing: the
    // failure is shown on the launch screen (an alert once the page is
    // there), and what does not need the library goes on.
    void libraryMissing(const std::string& library);
    std::string missingLibraryText() const;
    // The whole menu bar as data, in the current interface language.
    MenuModel menuModel() const;
    // Builds and installs the menu bar (again after a language change).
    void buildMenus();
    // Main thread: a menu item or key equivalent was chosen.
    void performMenuAction(const std::string& action);
    void showAbout();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The close button: asks to terminate; the window itself never closes.
    bool windowShouldClose();
    // service/ (launch, messages, connection, storage, recovery)
    // Starts a run of the local service with these run arguments, or the
    // runtime preparation first; failures are shown, not returned.
    void startWorker(const std::vector<std::string>& arguments);
    // The launch screen text for a provisioning progress text.
    std::string runtimeProgressText(const std::string& text) const;
    // One service message of a run; `startup` is set for the run without arguments.
    void receive(const Json& message, bool startup);
    // The local origin a "ready" message names, when it passes the check.
    static std::optional<Url> checkedOrigin(const Json& message);
    // The ready procedure for an origin that passed the check.
    void acceptReady(const Url& candidate, const Json& message);
    bool sameOrigin(const Url& url) const;
    void connectionNotice(const std::string& state, const std::string& message);
    void showError(const std::string& message, RetryAvailable retryAvailable);
    void loadWorkspace(const Url& url);
    // Completions run on the main queue, or at once when no request can be formed.
    void pingWorkspace(std::function<void(Status)> completion);
    void localCall(const std::string& capability, const Json& arguments, double timeout,
                   std::function<void(Result<Json>)> completion);
    void attachLifecycle(std::function<void()> ready);
    void reconnectWorkspace();
    // Web view navigation callbacks.
    void webViewDidFinishNavigation();
    void webViewDidFailProvisionalNavigation(const Error& error);
    void webViewWebContentProcessDidTerminate();
    void webViewDidCommitNavigation();
    void chooseStorage(ModelsOnly modelsOnly, const std::optional<std::string>& suggested);
    void chooseModelLocation();
    void offerStartupRecovery(const std::string& application, const std::string& message);
    // service/ (quit)
    enum class TerminateReply { Now, Cancel, Later };
    // The platform's termination request.
    TerminateReply applicationShouldTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // Asks for termination as the platform's terminate: does: the request
    // above, then the end of the event loop once it is granted.
    void terminate();
    // The answer after a "later".
    void replyToApplicationShouldTerminate(bool terminate);
    // Absent `active` is the unknown answer.
    void prepareLocalShutdown(std::optional<bool> active);
    void finishQuit(Confirmed confirmed, const std::string& reason);
    void stopLocalTasks();
    void stopVoiceCapture();
    // The query step: asks the service whether tasks are active.
    void beginLocalQuit();
    // Replaces the pending quit deadline; `action` runs only for the same quit.
    void armQuitDeadline(double seconds, std::function<void()> action);
    // The application is really ending: recordings, workers, export staging.
    void applicationWillTerminate();
    // web/ (navigation, dialogs, bridge, export, labels, downloads, lyrics)
    // Navigation and window policy: the view never leaves the local origin;
    // clicked https and mailto links go to the system. Each decision is made
    // before returning.
    bool localBlob(const Url& url) const;
    void decidePolicyForNavigationAction(const NavigationAction& action, std::function<void(NavigationPolicy)> decide);
    void decidePolicyForNavigationResponse(const NavigationResponse& response,
                                           std::function<void(NavigationPolicy)> decide);
    // A new-window request: never a second view.
    void createWebViewFor(const NavigationAction& action);
    // A navigation that became a download: this object handles it from here.
    void navigationDidBecomeDownload(const std::shared_ptr<WebDownload>& download);
    // Script dialogs, the file picker and media permission, for trusted frames only.
    void runJavaScriptAlert(const std::string& message, const FrameInfo& frame, std::function<void()> done);
    void runJavaScriptConfirm(const std::string& message, const FrameInfo& frame, std::function<void(bool)> done);
    void runJavaScriptTextInput(const std::string& prompt, const std::optional<std::string>& defaultText,
                                const FrameInfo& frame, std::function<void(std::optional<std::string>)> done);
    void runOpenPanel(const OpenPanelParameters& parameters, const FrameInfo& frame,
                      std::function<void(std::optional<std::vector<std::filesystem::path>>)> done);
    void requestMediaCapturePermission(const FrameInfo& frame, MediaCaptureType type,
                                       std::function<void(MediaCapturePermission)> decide);
    // The page channels this object serves; every message is answered once.
    bool trustedFrame(const FrameInfo& frame) const;
    // The channel's answer to a sender it refuses whatever the body, else
    // the most its body may bring.
    ScriptMessageAdmission admitScriptMessage(const std::string& channel, const FrameInfo& frame) const;
    void userContentControllerDidReceive(const ScriptMessage& message, ScriptReply reply);
    void switchInterfaceLocale(const std::string& locale);
    // The export save ("liranoSave" bodies after the channel's own check).
    void saveExport(const Json& body, ScriptReply reply);
    void chooseExportDestination(const ExportTransfer& transfer, const std::string& id, const std::string& title,
                                 ScriptReply reply);
    void discardExport(const std::string& id);
    // Every open transfer and its staging, as the application ends.
    void discardAllExports();
    // The page went (a new document, or its web process ended): its open
    // transfers are discarded and the next page is told they were interrupted.
    void pageDidEnd();
    // A page of the local origin loaded: the events kept for it are sent.
    void pageDidLoad();
    // An event for the page, kept for the next one while none is showing when
    // it is an outcome the page must learn; progress is only ever sent live.
    enum class PageEventKind { Progress, Outcome };
    void sendPageEvent(const std::string& script, PageEventKind kind);
    // The page's labels, all of them, or the fallbacks, all of them; the
    // completion runs once on the main thread.
    void nativeLabels(const std::vector<std::string>& attributes, const std::vector<std::string>& fallback,
                      std::function<void(std::vector<std::string>)> completion);
    // The save panel of exports and downloads. Its answer is a place the
    // user confirmed: a file at a name the panel changed after the user's
    // answer is asked about once more, and declining ends the save as a
    // cancel would. The completion runs once, also when this object is gone.
    void askSaveDestination(SavePanelSpec spec, std::function<void(std::optional<SaveDestination>)> completion);
    // Downloads: destinations, MP4 progress events, completion and failure.
    void downloadDecideDestination(const std::shared_ptr<WebDownload>& download, const DownloadResponse& response,
                                   const std::string& suggestedFilename,
                                   std::function<void(std::optional<SaveDestination>)> completion);
    void chooseDownloadDestination(const std::shared_ptr<WebDownload>& download, const DownloadResponse& response,
                                   const std::string& filename, const std::string& title,
                                   std::function<void(std::optional<SaveDestination>)> completion);
    std::optional<std::string> mp4ProgressID(const WebDownload& download) const;
    void reportMP4(const std::string& id, const std::string& state, std::int64_t bytes);
    void downloadDidFinish(const std::shared_ptr<WebDownload>& download);
    void downloadDidFail(const std::shared_ptr<WebDownload>& download);
    // Paired lyrics of share-export songs, saved beside the audio.
    std::optional<Url> pairedLyricSource(const WebDownload& download) const;
    void savePairedLyrics(const Url& source, const std::filesystem::path& destination);
    void showPairedLyricsSaveFailure();
    // capture/
    // `voiceRecorder`, created with this object's interface copy on first use.
    std::shared_ptr<LocalVoiceRecorder> ensureVoiceRecorder();
    // share/
    // uninstall/
    // The uninstall menu action.
    void showUninstall();
    // The page's confirmed choices; an error value when the removal did not start.
    Status beginUninstall(const Json& body);
    // Ends the attempt with the "not finished" alert showing `text`.
    void uninstallFailure(const std::string& text);
    // Refreshes the uninstall screen from the log's latest progress line.
    void showUninstallProgress();
    // The decoded end of the log (at most 512 KiB); empty on any failure.
    std::string uninstallLogTail(const std::filesystem::path& log) const;

private:
    Platform platform_;
};

}  // namespace lirano
