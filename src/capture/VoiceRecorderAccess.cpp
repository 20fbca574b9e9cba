/*
 * Creates the voice recorder on first demand and keeps it in the application's voice state, so
 * later calls return the same instance. ensureVoiceRecorder gathers the platform services, covers
 * a missing sleeper or user interface, and stores the result through VoiceWriter.
 */
#include "app/MusicApplication.h"
#include "capture/LocalVoiceRecorder.h"
#include "platform/Sleeper.h"
#include "platform/SystemInfo.h"
#include "platform/UserInterface.h"
#include "platform/Workspace.h"

namespace lirano {

// The voice capture's one writer.
class VoiceWriter {
public:
    static VoiceState& of(MusicApplication& app) { return app.voice.write({}); }
};

std::shared_ptr<LocalVoiceRecorder> MusicApplication::ensureVoiceRecorder() {
    if (voice->voiceRecorder)
        return voice->voiceRecorder;
    // Static because the recorder's services hold only a pointer to it, which must stay valid
    // after this call returns.
    static RealSleeper fallbackSleeper;
    const Platform& p = platform();
    VoiceCaptureServices services;
    services.mainQueue = p.mainQueue;
    services.microphone = p.microphone;
    services.recorders = p.recorders;
    services.workspace = p.workspace;
    services.sleeper = p.sleeper ? p.sleeper : &fallbackSleeper;
    services.log = p.log;
    services.temporaryDirectory = p.system->temporaryDirectory();
    services.alerts = p.ui ? &p.ui->alerts() : nullptr;
    // Read on the main thread when the alert is due: the main window counts as
    // key while the application is frontmost.
    services.keyWindow = weakly(
        weak_from_this(),
        [](MusicApplication& app) -> Window* {
            // A missing workspace counts as frontmost: this returns null only without a window or
            // when the workspace reports the application inactive.
            const Workspace* workspace = app.platform().workspace;
            if (!app.window || (workspace && !workspace->applicationActive()))
                return nullptr;
            return app.window.get();
        },
        []() -> Window* { return nullptr; });
    VoiceWriter::of(*this).voiceRecorder = std::make_shared<LocalVoiceRecorder>(interfaceCopy, std::move(services));
    return voice->voiceRecorder;
}

}  // namespace lirano
