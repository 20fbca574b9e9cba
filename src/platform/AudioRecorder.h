#pragma once
// The system's file recorder, shaped after AVAudioRecorder: a recorder is
// created for one file with a settings dictionary, records straight to that
// file for at most a given duration, reports its recording time and the
// levels of each channel after a meter refresh, and completes the file's
// header when stopped. Every call comes from the voice capture's serial queue.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "support/Result.h"

namespace lirano {

// The settings dictionary (AVFormatIDKey, AVSampleRateKey, AVNumberOfChannelsKey,
// AVLinearPCMBitDepthKey, AVLinearPCMIsFloatKey, AVLinearPCMIsBigEndianKey).
struct AudioRecorderSettings {
    static constexpr std::uint32_t kLinearPCM = 0x6C70636D;  // 'lpcm'
    std::uint32_t formatID = kLinearPCM;
    int sampleRate = 48000;
    int numberOfChannels = 1;
    int linearPCMBitDepth = 32;
    bool linearPCMIsFloat = true;
    bool linearPCMIsBigEndian = false;
};

class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    // setMeteringEnabled:
    virtual void setMeteringEnabled(bool enabled) = 0;
    // recordForDuration: — starts recording, stopping by itself after `seconds`;
    // false when recording could not start (no input device, device busy…).
    virtual bool recordForDuration(double seconds) = 0;
    // stop — ends the recording and completes the file's header; idempotent.
    virtual void stop() = 0;
    // isRecording
    virtual bool isRecording() const = 0;
    // currentTime — seconds recorded so far.
    virtual double currentTime() const = 0;
    // updateMeters — takes the levels that averagePower/peakPower report next.
    virtual void updateMeters() = 0;
    // averagePowerForChannel: / peakPowerForChannel: — dBFS, 0 at full scale,
    // -160 for silence or when metering is off.
    virtual double averagePower(int channel) const = 0;
    virtual double peakPower(int channel) const = 0;
};

class AudioRecorderFactory {
public:
    virtual ~AudioRecorderFactory() = default;
    // initWithURL:settings:error: — nothing is recorded yet.
    virtual Result<std::shared_ptr<AudioRecorder>> create(const std::filesystem::path& file,
                                                          const AudioRecorderSettings& settings) = 0;
};

}  // namespace lirano
