#pragma once
// The file recorder on GStreamer: source ! audioconvert ! audioresample !
// capsfilter ! level ! wavenc ! filesink. Samples go straight to the file;
// a pad probe counts them and cuts the stream exactly at the maximum
// duration; `level` supplies the meters; stop sends EOS first so wavenc
// completes the header before the pipeline is torn down.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/AudioRecorder.h"

namespace lirano {

struct GStreamerRecorderOptions {
    enum class Source {
        // The desktop's default input (autoaudiosrc); needs an input device.
        DefaultInput,
        // A sine tone (audiotestsrc) for tests and machines without a microphone.
        TestTone,
    };
    Source source = Source::DefaultInput;
    // A live tone arrives in real time; a non-live one as fast as it can be written.
    bool testToneLive = true;
    double testToneVolume = 0.5;
    double testToneFrequency = 440;
    // How long the first samples may take to arrive before the start counts as failed.
    std::chrono::milliseconds startTimeout{3000};
    // How long stop waits for the end of the stream to reach the file.
    std::chrono::milliseconds stopTimeout{5000};
    // Whether an input device exists; by default the GStreamer device monitor
    // is asked for an "Audio/Source". Not consulted for the test tone.
    std::function<bool()> inputDevicePresent;

    // LIRANO_AUDIO_SOURCE=test-tone selects the tone; anything else the default input.
    static GStreamerRecorderOptions fromEnvironment();
};

class GStreamerRecorderFactory final : public AudioRecorderFactory {
public:
    explicit GStreamerRecorderFactory(GStreamerRecorderOptions options = GStreamerRecorderOptions::fromEnvironment());
    // Voice capture queue.
    Result<std::shared_ptr<AudioRecorder>> create(const std::filesystem::path& file,
                                                  const AudioRecorderSettings& settings) override;
    // Whether the device monitor lists at least one audio input. Any thread.
    static bool defaultInputDevicePresent();

private:
    GStreamerRecorderOptions options_;
};

}  // namespace lirano
