/*
 * Runs one microphone recording session at a time, from permission through capture to reading the
 * audio back. Requests enter at handle() on the main thread. A start goes through the permission
 * check and then to the serial queue, while the other operations go to that queue directly and can
 * overtake a start still waiting for permission. For that reason wanted_, guarded by lock_, names
 * the start that still counts and is checked again at each stage. The recorder, its file and the
 * frozen copy are touched only on the queue, so they need no lock.
 */
#include "capture/LocalVoiceRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "capture/RecordingSnapshot.h"
#include "capture/SerialQueue.h"
#include "platform/Alerts.h"
#include "platform/BackgroundQueue.h"
#include "platform/MainQueue.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/Workspace.h"
#include "support/Files.h"
#include "support/Uuid.h"
#include "support/Weakly.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano {
namespace {

// The page's texts are fixed Chinese whatever the interface language.
constexpr const char* kInvalidRequest = "录音请求无效。";
constexpr const char* kCaptureCancelled = "录音已取消。";
constexpr const char* kStartFailed = "麦克风启动失败，请检查系统输入设备后重试。";
constexpr const char* kCaptureEnded = "此录音已结束，请重新采集。";
constexpr const char* kStillWriting = "录音文件仍在写入，原始录音已保留，请重新采集。";
constexpr const char* kStopFirst = "请先停止录音。";
constexpr const char* kReadFailed = "读取本机录音失败，原始录音已保留。";
constexpr const char* kBadOffset = "录音读取位置无效。";

constexpr const char* kDeniedReplyFallback = "麦克风权限未开启，请允许Lirano Music 使用麦克风后重新采集。";
constexpr const char* kDeniedAlertFallback = "请在系统设置中允许Lirano Music 使用麦克风，然后重试。";

// Code 1 marks a failed start and code 2 a recording that could not be frozen; the other refusals
// keep 0.
tl::unexpected<Error> refusal(const char* text, int code = 0) { return fail(kVoiceCaptureDomain, code, text); }

// dBFS to a linear amplitude in [0, 1]; silence and odd values give 0.
double amplitude(double decibels) {
    if (!std::isfinite(decibels))
        return 0;
    // For example, -20 dB gives 10^-1 = 0.1 and 0 dB gives 1; a reading above 0 dB is clamped to
    // 1.
    return std::clamp(std::pow(10.0, decibels / 20.0), 0.0, 1.0);
}

// A file that cannot be examined counts as 0 bytes, so a state query during recording still gets
// an answer.
std::int64_t fileSize(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return 0;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

// The initializers depend on the member declaration order: services_ before ownQueue_, and
// ownQueue_ before queue_, which may point into it. ownQueue_ stays empty when the caller supplies
// a queue, and that queue is not owned here.
LocalVoiceRecorder::LocalVoiceRecorder(const NativeInterfaceCopy& interfaceCopy, VoiceCaptureServices services)
    : interfaceCopy_(interfaceCopy),
      services_(std::move(services)),
      ownQueue_(services_.queue ? nullptr : std::make_unique<SerialQueue>(kVoiceCaptureQueueLabel)),
      queue_(services_.queue ? services_.queue : ownQueue_.get()),
      captureLog_(services_.log, "voice-capture") {}

// Defined here because the header only forward-declares BackgroundQueue, and destroying the
// unique_ptr needs the complete type.
LocalVoiceRecorder::~LocalVoiceRecorder() = default;

// Mono 32-bit float at 48000 samples per second makes 4 * 48000 = 192000 bytes of audio per
// second, about 34.6 MB at the 180-second limit.
AudioRecorderSettings LocalVoiceRecorder::recorderSettings() {
    AudioRecorderSettings settings;
    settings.formatID = AudioRecorderSettings::kLinearPCM;
    settings.sampleRate = kCaptureSampleRate;
    settings.numberOfChannels = 1;
    settings.linearPCMBitDepth = 32;
    settings.linearPCMIsFloat = true;
    settings.linearPCMIsBigEndian = false;
    return settings;
}

// The namespace qualifier matters: without it the call would resolve to this member and recurse.
bool LocalVoiceRecorder::completeWAV(std::string_view data) { return lirano::completeWAV(data); }

// Any thread: replies always reach the page from the main queue.
void LocalVoiceRecorder::deliver(CaptureReply reply, Result<Json> result) {
    services_.mainQueue->post([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
}

// Any thread.
bool LocalVoiceRecorder::stillWanted(const std::string& id) {
    // The answer can be out of date once the lock is released, so long steps such as starting the
    // device are followed by another check.
    std::lock_guard guard(lock_);
    return wanted_ && *wanted_ == id;
}

void LocalVoiceRecorder::handle(const Json& body, CaptureReply reply) {
    const auto op = body.is_object() ? stringMember(body, "op") : std::nullopt;
    const auto id = body.is_object() ? stringMember(body, "id") : std::nullopt;
    // The identifier becomes part of a folder name in startRecorder, so text that does not parse
    // as a UUID must not get past this point.
    if (!op || !id || !parseUuid(*id)) {
        deliver(std::move(reply), refusal(kInvalidRequest));
        return;
    }
    if (*op == "start") {
        {
            std::lock_guard guard(lock_);
            // The latest start wins: overwriting the identifier makes an earlier start that is
            // still pending fail its next stillWanted check.
            wanted_ = *id;
        }
        auto self = shared_from_this();
        requestMicrophone([self, id = *id, reply = std::move(reply)](bool granted) mutable {
            self->permissionResult(id, granted, std::move(reply));
        });
        return;
    }
    if (*op == "cancel") {
        std::lock_guard guard(lock_);
        // A late cancel for an older identifier must not drop a newer start. The request still
        // continues to the queue, where a session that already exists is torn down.
        if (wanted_ && *wanted_ == *id)
            wanted_.reset();
    }
    // Only an integer offset is kept; anything else reads as missing.
    std::optional<long long> offset = integerMember(body, "offset");
    queue_->run([self = shared_from_this(), op = *op, id = *id, offset, reply = std::move(reply)]() mutable {
        self->sessionOperation(op, id, offset, std::move(reply));
    });
}

// Main thread; the check itself runs one turn of the main queue later.
void LocalVoiceRecorder::requestMicrophone(std::function<void(bool)> completion) {
    services_.mainQueue->post([self = shared_from_this(), completion = std::move(completion)]() mutable {
        if (self->services_.workspace)
            self->services_.workspace->activate();
        auto* microphone = self->services_.microphone;
        if (!microphone) {
            completion(false);
            return;
        }
        const auto status = microphone->status();
        // A decision already made is answered at once; only an undetermined status asks the user.
        if (status != MicrophoneAuthorizationStatus::NotDetermined) {
            completion(status == MicrophoneAuthorizationStatus::Authorized);
            return;
        }
        microphone->requestAccess(std::move(completion));
    });
}

// Any thread (the permission service may answer on its own).
void LocalVoiceRecorder::permissionResult(const std::string& id, bool granted, CaptureReply reply) {
    // The user may take a long time to answer, and a cancel, a newer start or stopAll may have
    // come in meanwhile.
    if (!stillWanted(id)) {
        deliver(std::move(reply), refusal(kCaptureCancelled));
        return;
    }
    if (granted) {
        queue_->run([self = shared_from_this(), id, reply = std::move(reply)]() mutable {
            self->startRecorder(id, std::move(reply));
        });
        return;
    }
    // The refusal is sent before the alert is scheduled, so the page does not wait for the user to
    // dismiss it.
    services_.mainQueue->post([self = shared_from_this(), id, reply = std::move(reply)]() mutable {
        reply(refusal(self->interfaceCopy_.text("micDenied", kDeniedReplyFallback).c_str()));
        self->explainMicrophonePermission(id);
    });
}

// Main thread; the alert itself comes one turn of the main queue later, so a
// cancel that arrives in between suppresses it.
void LocalVoiceRecorder::explainMicrophonePermission(const std::string& id) {
    services_.mainQueue->post([self = shared_from_this(), id] {
        if (!self->stillWanted(id) || !self->services_.alerts)
            return;
        const auto& copy = self->interfaceCopy_;
        AlertSpec alert;
        alert.messageText = copy.text("micAccess", "允许使用麦克风");
        alert.informativeText = copy.text("micDenied", kDeniedAlertFallback);
        // The first button says what it really does on this platform.
        const bool allowHere = self->services_.microphone &&
                               self->services_.microphone->refusalRemedy() == MicrophoneRefusalRemedy::AllowInAlert;
        alert.buttons = {allowHere ? copy.text("allowMicrophone", "允许") : copy.text("openMicSettings", "打开麦克风权限"),
                         copy.text("later", "稍后")};
        Window* keyWindow = self->services_.keyWindow ? self->services_.keyWindow() : nullptr;
        alert.presentation = keyWindow ? AlertPresentation::Sheet : AlertPresentation::ApplicationModal;
        alert.sheetWindow = keyWindow;
        // The callback holds only a weak pointer, so an open alert does not keep the recorder
        // alive.
        self->services_.alerts->show(
            std::move(alert), weakly(std::weak_ptr<LocalVoiceRecorder>(self), [](LocalVoiceRecorder& recorder, AlertResponse response) {
                if (response.firstButton() && recorder.services_.microphone)
                    recorder.services_.microphone->openSettings();
            }));
    });
}

// Runs on the capture queue.
void LocalVoiceRecorder::startRecorder(const std::string& id, CaptureReply reply) {
    if (!stillWanted(id)) {
        deliver(std::move(reply), refusal(kCaptureCancelled));
        return;
    }
    // The earlier capture ends before a new recorder is created, but its session fields stay until
    // the new one has started.
    if (recorder_)
        recorder_->stop();

    // This moves the reply away, so each call must be followed by a return. The recorder it stops
    // is the earlier one until recorder_ is replaced below, and the new one after that.
    auto startFailed = [&](const Error& error) {
        captureLog_.error("voice capture could not start: " + error.description);
        if (recorder_)
            recorder_->stop();
        deliver(std::move(reply), refusal(kStartFailed, 1));
    };

    const auto folder = services_.temporaryDirectory / ("lirano-voice-" + id);
    if (auto created = createPrivateDirectory(folder); !created) {
        startFailed(created.error());
        return;
    }
    const auto file = folder / "capture.wav";
    if (!services_.recorders) {
        startFailed(Error::make(kVoiceCaptureDomain, 1, "no audio recorder on this platform"));
        return;
    }
    auto created = services_.recorders->create(file, recorderSettings());
    if (!created) {
        startFailed(created.error());
        return;
    }
    // Held locally until it is running and still wanted, so a failure up to then leaves the
    // earlier session's identifier, file and snapshot in place.
    std::shared_ptr<AudioRecorder> recorder = std::move(*created);
    recorder->setMeteringEnabled(true);
    if (!recorder->recordForDuration(kMaximumRecordingSeconds)) {
        recorder->stop();
        startFailed(Error::make(kVoiceCaptureDomain, 1, "the recorder did not start"));
        return;
    }
    if (!stillWanted(id)) {
        // Superseded while the device started: the earlier session stays as it was.
        recorder->stop();
        deliver(std::move(reply), refusal(kCaptureCancelled));
        return;
    }
    recorder_ = std::move(recorder);
    identifier_ = id;
    file_ = file;
    duration_ = 0;
    // Without this, freeze() would hand out the previous recording's audio for the new session.
    snapshot_.reset();
    if (::chmod(file.c_str(), 0600) != 0) {
        startFailed(Error::make(kVoiceCaptureDomain, 1, "cannot protect " + file.string() + ": " + std::strerror(errno)));
        return;
    }
    deliver(std::move(reply), Json{{"recording", true}, {"sample_rate", kCaptureSampleRate}});
}

// Runs on the capture queue.
void LocalVoiceRecorder::sessionOperation(const std::string& op, const std::string& id, std::optional<long long> offset,
                                          CaptureReply reply) {
    // Requests that name a replaced or discarded session stop here and cannot touch the current
    // recorder.
    const bool matches = identifier_ && *identifier_ == id && recorder_ && file_;
    if (!matches) {
        // Cancelling a capture that never began, or is already gone, counts as success, so a
        // repeated cancel is harmless.
        if (op == "cancel")
            deliver(std::move(reply), Json{{"stopped", true}});
        else
            deliver(std::move(reply), refusal(kCaptureEnded));
        return;
    }

    if (op == "state" || op == "stop") {
        // Read before stopping, and never allowed to fall: if 12.5 was seen and a later reading is
        // 0, the duration stays 12.5.
        duration_ = std::max(duration_, recorder_->currentTime());
        if (op == "stop")
            recorder_->stop();
        recorder_->updateMeters();
        std::int64_t bytes = fileSize(*file_);
        const bool recording = recorder_->isRecording();
        // Also reached by a plain state query once the recorder has ended by itself at the time
        // limit. Freezing may pause this queue between rereads, holding up later requests.
        if (!recording) {
            auto frozen = freeze(*file_);
            if (!frozen) {
                // The session is left intact and no snapshot is stored, so a later state, stop or
                // read tries to freeze again.
                deliver(std::move(reply), refusal(kStillWriting, 2));
                return;
            }
            bytes = static_cast<std::int64_t>((*frozen)->size());
        }
        deliver(std::move(reply), Json{{"recording", recording},
                                       {"duration_seconds", duration_},
                                       {"rms", amplitude(recorder_->averagePower(0))},
                                       {"peak", amplitude(recorder_->peakPower(0))},
                                       {"bytes", bytes}});
        return;
    }
    if (op == "read") {
        // A missing or negative offset is turned down here too, because readWindow requires at
        // least 0.
        if (recorder_->isRecording() || !offset || *offset < 0) {
            deliver(std::move(reply), refusal(kStopFirst));
            return;
        }
        auto frozen = freeze(*file_);
        if (!frozen) {
            deliver(std::move(reply), refusal(kReadFailed, 2));
            return;
        }
        // The first dereference unwraps the result and the second follows the pointer to
        // snapshot_, so the audio is not copied here.
        auto window = readWindow(**frozen, *offset);
        if (!window) {
            deliver(std::move(reply), refusal(kBadOffset));
            return;
        }
        deliver(std::move(reply), std::move(*window));
        return;
    }
    if (op == "cancel" || op == "discard") {
        recorder_->stop();
        // Taken before file_ is reset, since the session's folder is known only through it.
        const auto folder = file_->parent_path();
        recorder_.reset();
        identifier_.reset();
        file_.reset();
        snapshot_.reset();
        removeQuietly(folder);
        deliver(std::move(reply), Json{{"stopped", true}});
        return;
    }
    // An unknown operation gets here only with a matching session; otherwise it has already been
    // answered as ended.
    deliver(std::move(reply), refusal(kInvalidRequest));
}

// Runs on the capture queue; the first stable copy is kept for the session.
Result<const std::string*> LocalVoiceRecorder::freeze(const std::filesystem::path& file) {
    // The pointer stays valid until snapshot_ is reset by a new start, a cancel or a discard, so
    // it must not be kept beyond the current queue task.
    if (snapshot_)
        return &*snapshot_;
    auto frozen = freezeRecording(file, *services_.sleeper, captureLog_);
    if (!frozen)
        return fail(frozen.error());
    snapshot_ = std::move(*frozen);
    return &*snapshot_;
}

// The identifier is cleared before the stop is queued, so a start still waiting for permission or
// for the queue gives up at its next check. The queued task leaves identifier_ and file_ set,
// which keeps the recording available to read.
void LocalVoiceRecorder::stopAll() {
    {
        std::lock_guard guard(lock_);
        wanted_.reset();
    }
    queue_->run([self = shared_from_this()] {
        if (self->recorder_)
            self->recorder_->stop();
    });
}

}  // namespace lirano
