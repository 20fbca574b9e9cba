#pragma once
// A stable, complete copy of a finished recording. The recorder completes a
// WAV file asynchronously after it is told to stop, so the file is reread
// until two complete reads agree, and then served in bounded windows.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Log.h"
#include "support/Json.h"
#include "support/Result.h"

namespace lirano {

class Sleeper;

inline constexpr const char* kVoiceCaptureDomain = "LocalVoiceCapture";
inline constexpr std::size_t kReadWindowBytes = 262144;
inline constexpr int kFreezeAttempts = 40;
inline constexpr double kFreezePauseSeconds = 0.05;

// True when `data` is a RIFF/WAVE file whose first "data" chunk declares a
// non-zero length that is wholly present, every chunk before it complete.
bool completeWAV(std::string_view data);

// Rereads `file` (at most 40 reads, 0.05 s apart) until two complete reads are
// byte-for-byte equal. Fails with LocalVoiceCapture code 2 otherwise. Writes
// one log line either way. Runs on the voice capture's queue.
Result<std::string> freezeRecording(const std::filesystem::path& file, Sleeper& sleeper, const Logger& log);

// The reply members for the window of `snapshot` starting at `offset` (at
// least 0): {offset, base64}; nothing when `offset` lies beyond the end.
std::optional<Json> readWindow(std::string_view snapshot, long long offset);

}  // namespace lirano
