#pragma once
// The one application object: it owns the whole state of the shell. Each area
// defines its operations in its own files (service/WorkerLaunch.cpp defines
// startWorker, service/QuitProtocol.cpp finishQuit…); this header is the
// state and the list of those operations.
//
// Every field belongs to the main thread. Background work hands its result
// to the main queue through platform().mainQueue->bind(weak_from_this(), …).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Platform.h"
#include "runtime/NodeRuntime.h"
#include "support/Json.h"
#include "support/Url.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano {

class ChildProcess;
class Window;
class WebView;
class MusicLaunchView;
class RetryButton;
class ExportTransfer;
class LocalVoiceRecorder;
class ProgressObservation;

// The identity of a platform download object, not a value of it.
using DownloadIdentity = std::uint64_t;

struct PairedLyrics {
    Url source;
    std::filesystem::path destination;
};

class MusicApplication : public std::enable_shared_from_this<MusicApplication> {
public:
    explicit MusicApplication(Platform platform);
    ~MusicApplication();
    MusicApplication(const MusicApplication&) = delete;
    MusicApplication& operator=(const MusicApplication&) = delete;

    const Platform& platform() const { return platform_; }

    // ---- Fields, in their documented order. ----------------------------------
    NativeInterfaceCopy interfaceCopy;                     // 1
    std::shared_ptr<Window> window;                        // 2
    std::shared_ptr<WebView> browser;                      // 3
    std::shared_ptr<MusicLaunchView> launchView;           // 4
    std::shared_ptr<RetryButton> reconnectButton;          // 5
    std::shared_ptr<ChildProcess> connectionWorker;        // 6
    bool startupHandedOff = false;                         // 7
    std::shared_ptr<NodeRuntime> runtimeInstaller;         // 8
    std::optional<std::filesystem::path> runtimeNode;      // 9
    bool runtimePreparing = false;                         // 10
    std::optional<Url> origin;                             // 11
    std::vector<std::shared_ptr<ChildProcess>> workers;    // 12
    bool uninstalling = false;                             // 13
    bool uninstallCompleted = false;                       // 14
    std::shared_ptr<ChildProcess> uninstallWorker;         // 15
    JobHandle uninstallDeadline;                           // 16
    JobHandle uninstallMonitor;                            // 17
    TimePoint uninstallStartedAt;                          // 18
    Json uninstallLatest = Json::object();                 // 19
    std::optional<std::filesystem::path> uninstallLog;     // 20
    bool quitting = false;                                 // 21
    bool quitFinished = false;                             // 22
    std::int64_t quitGeneration = 0;                       // 23
    std::string quitPhase = "idle";                        // 24
    TimePoint quitStartedAt;                               // 25
    TimePoint quitCleanupStartedAt;                        // 26
    JobHandle quitDeadline;                                // 27
    bool lifecycleAttached = false;                        // 28
    bool workspaceReady = false;                           // 29
    bool workspaceLoaded = false;                          // 30
    std::optional<std::string> serviceInstance;            // 31
    std::optional<std::string> serviceVersion;             // 32
    JobHandle navigationDeadline;                          // 33
    bool navigationFailed = false;                         // 34
    const Logger lifecycleLog;                             // 35
    std::map<std::string, std::shared_ptr<ExportTransfer>> exports;                   // 36
    std::shared_ptr<LocalVoiceRecorder> voiceRecorder;                                // 37
    std::map<DownloadIdentity, std::shared_ptr<ProgressObservation>> mp4Progress;     // 38
    std::map<DownloadIdentity, PairedLyrics> lyricDownloads;                          // 39

    // ---- Operations, grouped by the area that defines them. ------------------
    // Each area adds its declarations to its own block only.

    // app/
    // service/ (launch, messages, connection, storage, recovery)
    // service/ (quit)
    // web/ (navigation, dialogs, bridge, export, labels, downloads, lyrics)
    // capture/
    // share/
    // uninstall/

private:
    Platform platform_;
};

}  // namespace lirano
