// The real recorder on GStreamer's test tone, so no microphone is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <thread>

#include "FakeMainQueue.h"
#include "FakeMicrophone.h"
#include "FakeServices.h"
#include "capture/LocalVoiceRecorder.h"
#include "platform/Sleeper.h"
#include "support/Base64.h"
#include "support/Files.h"
#include "text/NativeInterfaceCopy.h"

#ifdef LIRANO_HAVE_GSTREAMER
#include "GStreamerRecorder.h"
#include "StoredMicrophoneConsent.h"
#endif

namespace lirano {
namespace {

namespace fs = std::filesystem;
using namespace lirano::testing;
using namespace std::chrono_literals;

#ifdef LIRANO_HAVE_GSTREAMER

// The capture's folder name is built from this id, which is how the first test finds the file on
// disk.
constexpr const char* kId = "3d5e7f90-1a2b-4c3d-8e4f-5a6b7c8d9e0f";

// Copies the bytes instead of casting the pointer, because a chunk field may be unaligned. The
// value is taken in the host's byte order, so this matches WAV on a little-endian machine. The
// caller makes sure the bytes exist.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
std::uint16_t le16(const std::string& bytes, std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

// The format fields stay 0 unless a format chunk comes before the data chunk, so the checks on
// them also prove that order.
struct WavInfo {
    std::uint16_t tag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::vector<float> samples;
};

// Walks the chunks like any WAV reader would and decodes the float samples.
std::optional<WavInfo> decodeWav(const std::string& bytes) {
    // The header is 12 bytes: the tag, a size, and the form name at offset 8. The size field is
    // not compared with the file's length.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    WavInfo info;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = le32(bytes, at + 4);
        // A chunk that claims more bytes than the file holds makes the whole file invalid, as with
        // a recording cut off before its header was completed.
        if (at + 8 + size > bytes.size())
            return std::nullopt;
        if (id == "fmt ") {
            // The chunk's body starts 8 bytes after its id. Between the rate at 12 and the depth
            // at 22 lie the byte rate and block alignment, which are not read.
            info.tag = le16(bytes, at + 8);
            info.channels = le16(bytes, at + 10);
            info.rate = le32(bytes, at + 12);
            info.bits = le16(bytes, at + 22);
        } else if (id == "data") {
            // Takes every 4 bytes as one float, so 96000 bytes give 24000 samples. Callers check
            // tag and bits to confirm that this reading was right.
            info.samples.resize(size / 4);
            std::memcpy(info.samples.data(), bytes.data() + at + 8, info.samples.size() * 4);
            return info;
        }
        // Chunks are padded to an even length and the pad byte is not part of the size: a body of
        // 5 bytes moves the position on by 8 + 5 + 1 = 14.
        at += 8 + size + (size % 2);
    }
    return std::nullopt;
}

// A file that cannot be opened gives an empty string, which the WAV checks then refuse.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Real time passes for the recording itself; waits for the recorder to stop by itself.
bool waitUntilStopped(AudioRecorder& recorder, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (recorder.isRecording() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    // Asks the recorder once more instead of reporting the timeout, so a stop during the last
    // sleep still counts.
    return !recorder.isRecording();
}

// Gives each test a private folder for its recordings and its consent file, removed afterwards.
class GStreamerCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto folder = createPrivateWorkFolder(temporaryDirectory(), "capture-integration");
        ASSERT_TRUE(folder);
        tmp = *folder;
    }
    void TearDown() override { removeQuietly(tmp); }

    // The volume sets the sine's amplitude, on which the expected peak and rms values rest. A live
    // tone keeps pace with the clock; otherwise samples come as fast as the pipeline takes them.
    static GStreamerRecorderOptions tone(bool live) {
        GStreamerRecorderOptions options;
        options.source = GStreamerRecorderOptions::Source::TestTone;
        options.testToneLive = live;
        options.testToneVolume = 0.5;
        return options;
    }
    fs::path tmp;
};

// Takes one capture through start, state, stop, read and cancel by way of the same JSON calls a
// page would make, and compares the replies with the file on disk.
TEST_F(GStreamerCaptureTest, RecordsStatesStopsAndReadsBackAWholeWav) {
    FakeMainQueue main;
    RealSleeper sleeper;
    RecordingLog log;
    FakeWorkspace workspace;
    FakeSystemInfo system;
    NativeInterfaceCopy copy{system};
    GStreamerRecorderFactory recorders(tone(true));
    int prompts = 0;
    // The decision is stored under the test's folder, so the user's own consent is neither read
    // nor changed. The prompt grants at once and counts how often it was asked.
    StoredMicrophoneConsent consent(tmp / "config" / "microphone-consent.json", [&](auto answer) {
        ++prompts;
        answer(true);
    });

    // The services are raw pointers to the locals above. Those are declared before the recorder
    // and therefore outlive it.
    VoiceCaptureServices services;
    services.mainQueue = &main;
    services.microphone = &consent;
    services.recorders = &recorders;
    services.workspace = &workspace;
    services.sleeper = &sleeper;
    services.log = &log;
    services.temporaryDirectory = tmp;
    auto recorder = std::make_shared<LocalVoiceRecorder>(copy, std::move(services));

    // Makes an asynchronous operation look synchronous: it runs the main queue until the reply has
    // arrived. A missing reply becomes a failed result, so the caller's assertion reports it
    // instead of reading an empty optional.
    auto call = [&](Json body) {
        std::optional<Result<Json>> reply;
        recorder->handle(body, [&](Result<Json> result) { reply = std::move(result); });
        EXPECT_TRUE(main.runUntil([&] { return reply.has_value(); }, 20s)) << body.dump();
        return reply.value_or(fail("test", 0, "no reply"));
    };

    auto start = call({{"op", "start"}, {"id", kId}});
    ASSERT_TRUE(start) << start.error().description;
    EXPECT_EQ(*start, (Json{{"recording", true}, {"sample_rate", 48000}}));
    EXPECT_EQ(prompts, 1);
    const fs::path file = tmp / (std::string("lirano-voice-") + kId) / "capture.wav";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the owner may read or write a voice recording.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The tone is live: let some of it arrive, then look twice.
    std::int64_t lastBytes = 0;
    // The bounds leave room for a slow start: after about 0.4 s more than 0.2 s must be recorded,
    // and after about 0.8 s more than 0.4 s. The byte count must rise between the two looks.
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(400ms);
        auto state = call({{"op", "state"}, {"id", kId}});
        ASSERT_TRUE(state) << state.error().description;
        EXPECT_EQ((*state)["recording"], true);
        const std::int64_t bytes = (*state)["bytes"];
        EXPECT_GT(bytes, lastBytes);
        lastBytes = bytes;
        // A 0.5 sine: rms 0.5/sqrt(2) (-9.03 dBFS), peak 0.5 (-6.02 dBFS).
        EXPECT_NEAR((*state)["rms"].get<double>(), 0.3536, 0.02);
        EXPECT_NEAR((*state)["peak"].get<double>(), 0.5, 0.02);
        EXPECT_GT((*state)["duration_seconds"].get<double>(), 0.2 * (round + 1));
    }

    auto stop = call({{"op", "stop"}, {"id", kId}});
    ASSERT_TRUE(stop) << stop.error().description;
    EXPECT_EQ((*stop)["recording"], false);
    const std::int64_t total = (*stop)["bytes"];
    const double duration = (*stop)["duration_seconds"];
    EXPECT_GE(total, lastBytes);

    std::string wav;
    // Reads the file in windows, each starting at the number of bytes already received; an empty
    // window marks the end. One window carries at most 262144 bytes, which is 256 KiB before the
    // base64 encoding.
    while (true) {
        auto window = call({{"op", "read"}, {"id", kId}, {"offset", static_cast<long long>(wav.size())}});
        ASSERT_TRUE(window) << window.error().description;
        auto bytes = base64Decode((*window)["base64"].get<std::string>());
        ASSERT_TRUE(bytes);
        ASSERT_LE(bytes->size(), 262144u);
        if (bytes->empty())
            break;
        wav += *bytes;
    }
    // The size reported by stop, the windows put together and the file on disk must agree, so no
    // window may overlap another or leave a gap.
    EXPECT_EQ(static_cast<std::int64_t>(wav.size()), total);
    EXPECT_EQ(wav, readAll(file));
    EXPECT_TRUE(LocalVoiceRecorder::completeWAV(wav));
    auto decoded = decodeWav(wav);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->tag, 3);  // IEEE float
    EXPECT_EQ(decoded->channels, 1);
    EXPECT_EQ(decoded->rate, 48000u);
    EXPECT_EQ(decoded->bits, 32);
    ASSERT_FALSE(decoded->samples.empty());
    // The loudest sample must come near the tone's amplitude. This would catch samples that were
    // scaled wrongly or decoded at the wrong offset.
    float highest = 0;
    for (float sample : decoded->samples) {
        ASSERT_TRUE(std::isfinite(sample));
        highest = std::max(highest, std::fabs(sample));
    }
    EXPECT_NEAR(highest, 0.5, 0.01);
    // The sample count and the reported duration may differ by a quarter of a second, or 12000
    // samples.
    EXPECT_NEAR(static_cast<double>(decoded->samples.size()) / 48000.0, duration, 0.25);

    // Cancelling after a finished stop still succeeds and removes the capture's whole folder, not
    // only the file.
    auto cancel = call({{"op", "cancel"}, {"id", kId}});
    ASSERT_TRUE(cancel);
    EXPECT_EQ(*cancel, (Json{{"stopped", true}}));
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

// Listing the folder takes a descriptor of its own, which is counted too. It adds the same to each
// call, so comparing two counts stays exact.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A capture gives back every descriptor it took (GStreamer's bus keeps a
// socket pair for its wake-ups): twenty captures in a row leave the process
// with as many open as after the first.
TEST_F(GStreamerCaptureTest, CapturesLeaveNoDescriptorsBehind) {
    FakeMainQueue main;
    RealSleeper sleeper;
    RecordingLog log;
    FakeWorkspace workspace;
    FakeSystemInfo system;
    NativeInterfaceCopy copy{system};
    GStreamerRecorderFactory recorders(tone(true));
    StoredMicrophoneConsent consent(tmp / "config" / "microphone-consent.json", [](auto answer) { answer(true); });
    VoiceCaptureServices services;
    services.mainQueue = &main;
    services.microphone = &consent;
    services.recorders = &recorders;
    services.workspace = &workspace;
    services.sleeper = &sleeper;
    services.log = &log;
    services.temporaryDirectory = tmp;
    auto recorder = std::make_shared<LocalVoiceRecorder>(copy, std::move(services));
    auto call = [&](Json body) {
        std::optional<Result<Json>> reply;
        recorder->handle(body, [&](Result<Json> result) { reply = std::move(result); });
        EXPECT_TRUE(main.runUntil([&] { return reply.has_value(); }, 20s)) << body.dump();
        return reply.value_or(fail("test", 0, "no reply"));
    };
    // Each round needs its own id: n = 7 ends it in 0007, keeping the 36 characters of a UUID,
    // which fit the buffer with the terminator. An assertion that fails in here leaves only this
    // lambda, not the test.
    auto capture = [&](int n) {
        char id[40];
        std::snprintf(id, sizeof id, "3d5e7f90-1a2b-4c3d-8e4f-5a6b7c8d%04d", n);
        auto start = call({{"op", "start"}, {"id", id}});
        ASSERT_TRUE(start) << start.error().description;
        std::this_thread::sleep_for(100ms);  // some of the live tone reaches the file
        auto stop = call({{"op", "stop"}, {"id", id}});
        ASSERT_TRUE(stop) << stop.error().description;
        EXPECT_EQ((*stop)["recording"], false);
        auto discard = call({{"op", "discard"}, {"id", id}});
        ASSERT_TRUE(discard) << discard.error().description;
    };
    // The first capture sets up what GStreamer keeps for the process (its
    // clock, its thread pools).
    capture(0);
    // Measured after the first capture, so what is set up once per process is not taken for a
    // leak.
    const std::size_t before = openDescriptors();
    for (int n = 1; n <= 20; ++n)
        capture(n);
    EXPECT_EQ(openDescriptors(), before) << "descriptors left open by 20 captures";
}

// Exact values are possible because the limit is one of samples, not of elapsed time: 0.5 s at
// 48000 per second is 24000, with no tolerance.
TEST_F(GStreamerCaptureTest, StopsByItselfExactlyAtTheMaximumDuration) {
    GStreamerRecorderFactory factory(tone(false));
    auto created = factory.create(tmp / "limit.wav", LocalVoiceRecorder::recorderSettings());
    ASSERT_TRUE(created) << created.error().description;
    auto& recorder = **created;
    recorder.setMeteringEnabled(true);
    ASSERT_TRUE(recorder.recordForDuration(0.5));
    ASSERT_TRUE(waitUntilStopped(recorder));
    // The recorder keeps the final time after it has stopped by itself.
    EXPECT_DOUBLE_EQ(recorder.currentTime(), 0.5);
    recorder.stop();
    const std::string wav = readAll(tmp / "limit.wav");
    ASSERT_TRUE(LocalVoiceRecorder::completeWAV(wav));
    auto decoded = decodeWav(wav);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->samples.size(), 24000u);
}

// The inner scope destroys the recorder about 200 ms into a 10 s recording, without a call to
// stop(). The destructor has to finish the header, or the file would not count as complete.
TEST_F(GStreamerCaptureTest, DestroyingARecordingRecorderStillCompletesTheFile) {
    GStreamerRecorderFactory factory(tone(true));
    {
        auto created = factory.create(tmp / "dropped.wav", LocalVoiceRecorder::recorderSettings());
        ASSERT_TRUE(created);
        ASSERT_TRUE((*created)->recordForDuration(10));
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(LocalVoiceRecorder::completeWAV(readAll(tmp / "dropped.wav")));
}

// Failures show up at two points: a missing input device when recording starts, since create still
// succeeds, and unsupported settings already in create.
TEST_F(GStreamerCaptureTest, StartFailuresAndUnsupportedSettings) {
    auto options = tone(true);
    options.source = GStreamerRecorderOptions::Source::DefaultInput;
    // Answers in place of a real device lookup, so the result is the same on a machine that has a
    // microphone.
    options.inputDevicePresent = [] { return false; };
    GStreamerRecorderFactory noDevice(options);
    auto created = noDevice.create(tmp / "none.wav", LocalVoiceRecorder::recorderSettings());
    ASSERT_TRUE(created);
    EXPECT_FALSE((*created)->recordForDuration(180));
    EXPECT_FALSE((*created)->isRecording());
    (*created)->stop();

    GStreamerRecorderFactory factory(tone(true));
    auto bigEndian = LocalVoiceRecorder::recorderSettings();
    bigEndian.linearPCMIsBigEndian = true;
    auto compressed = LocalVoiceRecorder::recorderSettings();
    compressed.formatID = 0x61616320;  // 'aac '
    auto oddDepth = LocalVoiceRecorder::recorderSettings();
    oddDepth.linearPCMBitDepth = 12;
    for (const auto& settings : {bigEndian, compressed, oddDepth})
        EXPECT_FALSE(factory.create(tmp / "bad.wav", settings));

    // A recorder that never started stops and goes away quietly.
    auto idle = factory.create(tmp / "idle.wav", LocalVoiceRecorder::recorderSettings());
    ASSERT_TRUE(idle);
    (*idle)->stop();
    EXPECT_DOUBLE_EQ((*idle)->currentTime(), 0);
}

// Finds the line that begins with the given field and returns its number: stol skips the blanks
// after the name and stops before the unit, so "VmRSS:   5120 kB" gives 5120. A missing field
// gives -1.
long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Peak resident memory while recording `seconds` of tone, above the level before it.
long recordingGrowthKiB(GStreamerRecorderFactory& factory, const fs::path& file, double seconds) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak (VmHWM)
    // Taken before the recorder exists, so its pipeline and buffers count as growth. A return of
    // -1 from this function means that the recording failed.
    const long before = residentKiB("VmRSS:");
    auto created = factory.create(file, LocalVoiceRecorder::recorderSettings());
    if (!created || !(*created)->recordForDuration(seconds))
        return -1;
    // The limit grows with the length, so a live 60 s recording gets 90 s to end.
    if (!waitUntilStopped(**created, std::chrono::seconds(static_cast<int>(seconds) + 30)))
        return -1;
    (*created)->stop();
    // Releasing the recorder first does not hide its memory, because the value read next is the
    // peak and not the present level.
    created->reset();
    return residentKiB("VmHWM:") - before;
}

TEST_F(GStreamerCaptureTest, ResidentMemoryDoesNotGrowWithRecordingLength) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed buffers in quarantine, so resident memory says nothing here";
#endif
    // Faster than real time unless asked otherwise: the same pipeline writes the
    // same samples to the file, only the tone does not wait for the clock.
    const bool live = std::getenv("LIRANO_CAPTURE_RSS_LIVE") != nullptr;
    GStreamerRecorderFactory factory(tone(live));
    // Without this first round, the one-time cost of loading plugins would be charged to the short
    // recording and would hide growth in the long one.
    ASSERT_GE(recordingGrowthKiB(factory, tmp / "warm.wav", 1), 0);  // plugins loaded, pools made
    const long short5 = recordingGrowthKiB(factory, tmp / "short.wav", 5);
    const long long60 = recordingGrowthKiB(factory, tmp / "long.wav", 60);
    ASSERT_GE(short5, 0);
    ASSERT_GE(long60, 0);
    const auto fileBytes = fs::file_size(tmp / "long.wav");
    std::cout << "[ figures  ] " << (live ? "live" : "faster than real time") << ": peak RSS growth 5 s recording "
              << short5 << " KiB, 60 s recording " << long60 << " KiB; 60 s file " << fileBytes << " bytes\n";
    // Reads the whole file into memory, so it has to come after both measurements.
    auto decoded = decodeWav(readAll(tmp / "long.wav"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->samples.size(), 60u * 48000u);
    // A 60 s file holds 60 * 48000 * 4 = 11520000 bytes of samples, or 11250 KiB, and the 55 s
    // between the two recordings make about 10312 KiB. A recorder that kept its samples in memory
    // would exceed both limits.
    EXPECT_LT(long60 - short5, 2048) << "the recording is not kept in memory";
    EXPECT_LT(long60, 8192);
}

#endif  // LIRANO_HAVE_GSTREAMER

}  // namespace
}  // namespace lirano
