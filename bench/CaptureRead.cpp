// Reading a finished recording back: freezing a full-length (180 s, 34.6 MB)
// WAV file, serving one 256 KiB window, and a whole read-back through the
// capture session, with the bytes read from disk counted by the kernel.
#include <benchmark/benchmark.h>

#include <fstream>

#include "FakeAudioRecorder.h"
#include "FakeMainQueue.h"
#include "FakeMicrophone.h"
#include "FakeServices.h"
#include "capture/LocalVoiceRecorder.h"
#include "capture/RecordingSnapshot.h"
#include "support/Files.h"
#include "text/NativeInterfaceCopy.h"

namespace {

using namespace lirano;
using namespace lirano::testing;

// At 4 bytes a sample this gives 34,560,000 bytes of audio, and a file of 34,560,044 with the
// 44-byte header.
constexpr std::size_t kSamples = 180 * 48000;
constexpr const char* kId = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Builds the file in memory: a 44-byte header for mono 32-bit float at 48 kHz, then constant
// audio. The lambda emits the low byte first, whatever the host's byte order.
std::string fullLengthWav() {
    auto le32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    };
    std::string wav = "RIFF";
    // The RIFF size leaves out its own 8 leading bytes, hence 36 rather than 44.
    le32(wav, 36 + kSamples * 4);
    wav += "WAVEfmt ";
    le32(wav, 16);
    // The explicit length keeps the zero bytes; without it the literal would end at the first one.
    wav += std::string("\x03\x00\x01\x00", 4);
    le32(wav, 48000);
    le32(wav, 192000);
    wav += std::string("\x04\x00\x20\x00", 4);
    wav += "data";
    le32(wav, kSamples * 4);
    // Must agree with the sizes written above. Four 0x3e bytes make a float of about 0.186, so the
    // samples are not silence.
    wav.resize(44 + kSamples * 4, '\x3e');
    return wav;
}

// Bytes this process has read through read(2) so far.
long long bytesRead() {
    // The rchar count includes reads answered from the page cache, so a repeated read of the same
    // file still shows.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

struct Recording {
    Recording() {
        folder = *createPrivateWorkFolder(temporaryDirectory(), "bench-capture");
        file = folder / "capture.wav";
        wav = fullLengthWav();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before anything reads it.
        std::ofstream(file, std::ios::binary) << wav;
    }
    ~Recording() { removeQuietly(folder); }
    std::filesystem::path folder, file;
    std::string wav;
};

// Built on first use and shared by the benchmarks; its folder is removed at program exit.
Recording& recording() {
    static Recording instance;
    return instance;
}

void BM_FreezeFinishedRecording(benchmark::State& state) {
    FakeSleeper sleeper;
    Logger log;
    std::size_t reads = 0;
    const long long before = bytesRead();
    for (auto _ : state) {
        const auto pauses = sleeper.sleeps().size();
        auto frozen = freezeRecording(recording().file, sleeper, log);
        if (!frozen)
            state.SkipWithError("freeze failed");
        benchmark::DoNotOptimize(frozen->data());
        // Counts one read more than the pauses taken, so one pause gives 2; the counter keeps the
        // last iteration's figure.
        reads = sleeper.sleeps().size() - pauses + 1;
    }
    state.counters["file_reads"] = static_cast<double>(reads);
    state.counters["bytes"] = static_cast<double>(recording().wav.size());
    state.counters["disk_bytes_per_freeze"] =
        static_cast<double>(bytesRead() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FreezeFinishedRecording)->Unit(benchmark::kMillisecond);

void BM_ReadOneWindow(benchmark::State& state) {
    const std::string& snapshot = recording().wav;
    long long offset = 0;
    for (auto _ : state) {
        auto window = readWindow(snapshot, offset);
        benchmark::DoNotOptimize(window);
        // Wrapping at the size less one window keeps each window full. With 256 KiB windows,
        // offset 34,078,720 is followed by 34,340,864 % 34,297,900 = 42,964.
        offset = (offset + static_cast<long long>(kReadWindowBytes)) % static_cast<long long>(snapshot.size() - kReadWindowBytes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(kReadWindowBytes));
}
BENCHMARK(BM_ReadOneWindow)->Unit(benchmark::kMicrosecond);

// stop, then every window until the end, as the page does, through the session.
void BM_WholeReadBackThroughTheSession(benchmark::State& state) {
    double diskPerReadBack = 0, diskDuringWindows = 0, windows = 0;
    for (auto _ : state) {
        // Each iteration gets a fresh session, built and filled with its recording off the clock.
        state.PauseTiming();
        FakeMainQueue main;
        ManualBackgroundQueue queue;
        FakeSleeper sleeper;
        FakeMicrophone microphone;
        microphone.setStatus(MicrophoneAuthorizationStatus::Authorized);
        FakeAudioRecorderFactory recorders;
        recorders.behaviour.finishDelay = 0;
        FakeSystemInfo system;
        NativeInterfaceCopy copy(system);
        VoiceCaptureServices services;
        services.mainQueue = &main;
        services.microphone = &microphone;
        services.recorders = &recorders;
        services.sleeper = &sleeper;
        services.temporaryDirectory = recording().folder;
        services.queue = &queue;
        auto recorder = std::make_shared<LocalVoiceRecorder>(copy, std::move(services));
        auto call = [&](Json body) {
            std::optional<Result<Json>> reply;
            recorder->handle(body, [&](Result<Json> r) { reply = std::move(r); });
            // Work on one queue may post to the other, so both are drained until a pass runs
            // nothing. The sum, unlike ||, runs both in each pass.
            while (queue.runAll() + main.runUntilIdle() > 0) {
            }
            return *reply;
        };
        if (!call({{"op", "start"}, {"id", kId}}))
            state.SkipWithError("the recording did not start");
        recorders.latest()->produce(180);
        state.ResumeTiming();

        const long long before = bytesRead();
        auto stop = call({{"op", "stop"}, {"id", kId}});
        // Separates what stop reads from what the windows read.
        const long long afterStop = bytesRead();
        const long long total = (*stop)["bytes"];
        long long offset = 0;
        windows = 0;
        while (offset < total) {
            auto window = call({{"op", "read"}, {"id", kId}, {"offset", offset}});
            offset += static_cast<long long>((*window)["base64"].get_ref<const std::string&>().size() / 4 * 3);
            ++windows;
        }
        // Stop and windows together: 1 means the file's size was read once, 2 twice.
        diskPerReadBack = static_cast<double>(bytesRead() - before) / static_cast<double>(total);
        // Stays near zero if the windows come from memory; bytesRead's own small read of /proc
        // counts too.
        diskDuringWindows = static_cast<double>(bytesRead() - afterStop);

        state.PauseTiming();
        if (!call({{"op", "discard"}, {"id", kId}}))
            state.SkipWithError("the recording was not discarded");
        // Timing must run again before the next iteration pauses it.
        state.ResumeTiming();
    }
    state.counters["windows"] = windows;
    state.counters["file_size_multiples_read"] = diskPerReadBack;
    state.counters["disk_bytes_during_windows"] = diskDuringWindows;
}
// The fixed count spares the library's search for one, which would repeat the costly untimed
// setup.
BENCHMARK(BM_WholeReadBackThroughTheSession)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
