#pragma once
// The single voice capture session of the application: the page starts,
// queries, stops, reads back, cancels and discards microphone recordings
// through the "liranoCapture" channel. All recorder and file work runs on a
// private serial queue; the identifier the page most recently asked to start
// (`wanted`) is the only state shared between threads and lives under `lock`.
// Every reply reaches the page on the main queue.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/AudioRecorder.h"
#include "platform/Log.h"
#include "support/Json.h"
#include "support/Result.h"

namespace lirano {

class Alerts;
class BackgroundQueue;
class MainQueue;
class MicrophoneAuthorization;
class NativeInterfaceCopy;
class Sleeper;
class Window;
class Workspace;

// The page's reply: a result dictionary, or an error whose description is the
// text the page sees. Called exactly once, on the main thread.
using CaptureReply = std::function<void(Result<Json>)>;

struct VoiceCaptureServices {
    MainQueue* mainQueue = nullptr;
    // Nothing counts as never granted.
    MicrophoneAuthorization* microphone = nullptr;
    // Nothing makes every start fail as a recorder failure.
    AudioRecorderFactory* recorders = nullptr;
    // Brings the application to the front before the permission check.
    Workspace* workspace = nullptr;
    Sleeper* sleeper = nullptr;
    Log* log = nullptr;
    std::filesystem::path temporaryDirectory;
    // The explanatory alert when the microphone is not granted; none shows nothing.
    Alerts* alerts = nullptr;
    // The application's key window, or nothing when it has none (the alert is
    // then application-modal instead of a sheet).
    std::function<Window*()> keyWindow;
    // A serial queue to run the session work on (tests); the recorder makes
    // its own when none is given.
    BackgroundQueue* queue = nullptr;
};

inline constexpr const char* kVoiceCaptureQueueLabel = "pro.tamsel.lirano.voice-capture";
inline constexpr double kMaximumRecordingSeconds = 180.0;
inline constexpr int kCaptureSampleRate = 48000;

class LocalVoiceRecorder : public std::enable_shared_from_this<LocalVoiceRecorder> {
public:
    LocalVoiceRecorder(const NativeInterfaceCopy& interfaceCopy, VoiceCaptureServices services);
    ~LocalVoiceRecorder();
    LocalVoiceRecorder(const LocalVoiceRecorder&) = delete;
    LocalVoiceRecorder& operator=(const LocalVoiceRecorder&) = delete;

    // Main thread. One page request {op, id[, offset]}; returns at once and
    // replies later on the main queue.
    void handle(const Json& body, CaptureReply reply);
    // Main thread. Ends any capture without a reply: forgets the wanted
    // identifier and stops the current recorder; the session stays readable.
    void stopAll();

    static bool completeWAV(std::string_view data);
    static AudioRecorderSettings recorderSettings();

private:
    void requestMicrophone(std::function<void(bool)> completion);
    void permissionResult(const std::string& id, bool granted, CaptureReply reply);
    void explainMicrophonePermission(const std::string& id);
    void startRecorder(const std::string& id, CaptureReply reply);
    void sessionOperation(const std::string& op, const std::string& id, std::optional<long long> offset, CaptureReply reply);
    Result<const std::string*> freeze(const std::filesystem::path& file);
    bool stillWanted(const std::string& id);
    void deliver(CaptureReply reply, Result<Json> result);

    // In declaration order of the session's documented state.
    const NativeInterfaceCopy& interfaceCopy_;
    VoiceCaptureServices services_;
    std::unique_ptr<BackgroundQueue> ownQueue_;
    BackgroundQueue* queue_;
    std::mutex lock_;
    std::optional<std::string> wanted_;                  // lock_
    std::shared_ptr<AudioRecorder> recorder_;            // queue_
    std::optional<std::string> identifier_;              // queue_
    std::optional<std::filesystem::path> file_;          // queue_
    double duration_ = 0;                                // queue_
    std::optional<std::string> snapshot_;                // queue_
    const Logger captureLog_;
};

}  // namespace lirano
