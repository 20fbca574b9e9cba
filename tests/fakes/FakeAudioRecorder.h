#pragma once
// A recorder that behaves like the system's file recorder in the ways the
// capture logic depends on: it writes a RIFF/WAVE file as samples "arrive"
// (the test produces them), with a header whose sizes stay unfilled until
// some time after stop, it stops by itself at the maximum duration, and it
// reports time and levels. currentTime reads 0 once stopped, as the system's
// recorder does. Thread-safe: the capture queue and the test both call it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/AudioRecorder.h"

namespace lirano::testing {

class FakeAudioRecorder final : public AudioRecorder {
public:
    struct Behaviour {
        // Seconds of sleeping (FakeAudioRecorderFactory::elapse) after stop
        // before the header's sizes are written; 0 finishes at stop.
        double finishDelay = 0.1;
        // An odd-sized LIST chunk before "data", as some recorders write.
        bool listChunk = false;
        bool failRecord = false;
        // Runs inside recordForDuration after the file exists (tests race a cancel here).
        std::function<void()> onRecord;
        double averagePower = -20;
        double peakPower = -6;
    };

    FakeAudioRecorder(std::filesystem::path file, AudioRecorderSettings settings, Behaviour behaviour);

    void setMeteringEnabled(bool enabled) override;
    bool recordForDuration(double seconds) override;
    void stop() override;
    bool isRecording() const override;
    double currentTime() const override;
    void updateMeters() override;
    double averagePower(int channel) const override;
    double peakPower(int channel) const override;

    // Test thread: `seconds` of input reach the file (a ramp of float samples);
    // stops by itself at the maximum duration.
    void produce(double seconds);
    // Any thread: time passes for the pending header completion.
    void elapse(double seconds);
    // Sets the levels the next updateMeters takes.
    void setLevels(double average, double peak);

    const std::filesystem::path& file() const { return file_; }
    const AudioRecorderSettings& settings() const { return settings_; }
    bool meteringEnabled() const;
    std::optional<double> requestedDuration() const;
    int stops() const;
    bool finished() const;
    std::int64_t samplesWritten() const;

private:
    void writeHeader(bool final);
    void scheduleFinish();

    mutable std::mutex mutex_;
    const std::filesystem::path file_;
    const AudioRecorderSettings settings_;
    Behaviour behaviour_;
    bool metering_ = false;
    bool recording_ = false;
    bool started_ = false;
    std::optional<double> maximum_;
    std::int64_t samples_ = 0;
    double meterAverage_ = -160, meterPeak_ = -160;
    int stops_ = 0;
    std::optional<double> finishIn_;  // pending header completion
    bool finished_ = false;
};

class FakeAudioRecorderFactory final : public AudioRecorderFactory {
public:
    FakeAudioRecorder::Behaviour behaviour;
    // The next create fails with this when set.
    std::optional<Error> createError;

    Result<std::shared_ptr<AudioRecorder>> create(const std::filesystem::path& file,
                                                  const AudioRecorderSettings& settings) override;
    // Passes time for every recorder's pending header (wire to FakeSleeper::onSleep).
    void elapse(double seconds);
    std::vector<std::shared_ptr<FakeAudioRecorder>> created() const;
    std::shared_ptr<FakeAudioRecorder> latest() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeAudioRecorder>> created_;
};

}  // namespace lirano::testing
