#pragma once
// The microphone recorder, made on first use. Written only by
// capture/VoiceRecorderAccess.cpp.
#include <memory>

namespace lirano {

class LocalVoiceRecorder;
class VoiceWriter;

struct VoiceState {
    std::shared_ptr<LocalVoiceRecorder> voiceRecorder;  // 37
};

}  // namespace lirano
