#pragma once
// A granted microphone and the fake recorders, for tests of the application
// object whose page is recording when something else happens (a quit, an
// uninstall). The recorder works on its own serial queue, so both helpers
// wait in real time (briefly) for it.
#include <chrono>
#include <memory>

#include "FakeAudioRecorder.h"
#include "FakeMainQueue.h"
#include "FakeMicrophone.h"
#include "app/MusicApplication.h"
#include "capture/LocalVoiceRecorder.h"
#include "platform/Platform.h"

namespace lirano::testing {

struct CaptureDevices {
    FakeMicrophone microphone;
    FakeAudioRecorderFactory recorders;

    // `platform` with these devices; give it to the application object.
    Platform with(Platform platform) {
        platform.microphone = &microphone;
        platform.recorders = &recorders;
        return platform;
    }

    // The page starts a capture, as the channel would hand it on; the
    // recorder that is then recording, or nothing when none started.
    std::shared_ptr<FakeAudioRecorder> startRecording(MusicApplication& app, FakeMainQueue& queue) {
        microphone.setStatus(MicrophoneAuthorizationStatus::Authorized);
        auto replied = std::make_shared<bool>(false);
        app.ensureVoiceRecorder()->handle(Json{{"op", "start"}, {"id", "6c6f2a9e-0b8e-4a57-9d0e-2f6b1c8d4e10"}},
                                          [replied](Result<Json>) { *replied = true; });
        if (!queue.runUntil([&] { return *replied; }, std::chrono::seconds(10)))
            return nullptr;
        auto recorder = recorders.latest();
        return recorder && recorder->isRecording() ? recorder : nullptr;
    }

    // True once `recorder` has stopped (the stop runs on the capture queue).
    static bool stops(FakeAudioRecorder& recorder, FakeMainQueue& queue) {
        return queue.runUntil([&] { return !recorder.isRecording(); }, std::chrono::seconds(10));
    }
};

}  // namespace lirano::testing
