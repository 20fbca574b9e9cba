/*
 * Drives LocalVoiceRecorder through its JSON requests, from the microphone permission to the
 * recorded bytes read back, with fakes for the device, the clock, the alerts and both queues. A
 * request's work passes between the capture queue and the main queue, and its reply comes on the
 * main queue, so a test sends, drains the queues and then inspects the Reply slot. Stopping
 * between those drains is how the tests place a cancel or a newer start at an exact moment. One
 * recording session is held at a time, tied to its identifier and to a private folder named after
 * it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "FakeAudioRecorder.h"
#include "FakeMainQueue.h"
#include "FakeMicrophone.h"
#include "FakeServices.h"
#include "FakeUserInterface.h"
#include "capture/LocalVoiceRecorder.h"
#include "capture/SerialQueue.h"
#include "support/Base64.h"
#include "support/Files.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;
using namespace lirano::testing;
using Mic = MicrophoneAuthorizationStatus;

constexpr const char* kId = "6f1c2a4e-8d3b-4c7a-9e2f-1a2b3c4d5e6f";
// Upper case on purpose: the identifier is kept and compared exactly as sent.
constexpr const char* kOtherId = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

// Refusals are told apart by their exact text, so these must match the interface copy that the
// fixture builds from its fake system.
constexpr const char* kInvalid = "录音请求无效。";
constexpr const char* kCancelled = "录音已取消。";
constexpr const char* kStartFailed = "麦克风启动失败，请检查系统输入设备后重试。";
constexpr const char* kEnded = "此录音已结束，请重新采集。";
constexpr const char* kStillWriting = "录音文件仍在写入，原始录音已保留，请重新采集。";
constexpr const char* kStopFirst = "请先停止录音。";
constexpr const char* kReadFailed = "读取本机录音失败，原始录音已保留。";
constexpr const char* kBadOffset = "录音读取位置无效。";
constexpr const char* kDenied = "麦克风权限未开启，请允许Lirano Music 使用麦克风后重新采集。";

// Returns the permission bits without the file type, or -1 if the path cannot be examined, a value
// that no real mode equals.
int mode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// A reply slot: empty until the reply arrives on the main queue.
struct Reply {
    // Two layers: the outer optional says whether a reply came, the inner Result whether it
    // succeeded.
    std::optional<Result<Json>> value;
    int calls = 0;
    bool arrived() const { return value.has_value(); }
    // Empty both before a reply and after a success, so a test that must tell those apart checks
    // arrived() too.
    std::string error() const { return value && !*value ? (*value).error().description : std::string(); }
    // Valid only once a successful reply is here.
    const Json& result() const { return value->value(); }
};

class VoiceCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto folder = createPrivateWorkFolder(temporaryDirectory(), "capture-test");
        ASSERT_TRUE(folder);
        tmp = *folder;
        // Pauses made while a snapshot is awaited move the fake recorders' clock forward, which
        // lets a delayed header be finished without real waiting.
        sleeper.onSleep = [this](double seconds) { recorders.elapse(seconds); };
        // Must follow the creation of the folder, because make() passes tmp into the services.
        recorder = make();
    }
    void TearDown() override { removeQuietly(tmp); }

    std::shared_ptr<LocalVoiceRecorder> make(BackgroundQueue* serial = nullptr) {
        VoiceCaptureServices services;
        services.mainQueue = &main;
        services.microphone = &microphone;
        services.recorders = &recorders;
        services.workspace = &workspace;
        services.sleeper = &sleeper;
        services.log = &log;
        services.temporaryDirectory = tmp;
        services.alerts = &alerts;
        // Reads the member when it is called, so a test can change the key window after the
        // recorder exists.
        services.keyWindow = [this] { return keyWindow; };
        // By default the manual queue is used, whose jobs run when a test drains it; a test may
        // pass a real one instead.
        services.queue = serial ? serial : &queue;
        return std::make_shared<LocalVoiceRecorder>(copy, std::move(services));
    }

    // Sends a request; the reply arrives only when the queues are drained.
    std::shared_ptr<Reply> send(const Json& body) {
        // The callback shares ownership of the slot, so a reply that comes after the caller has
        // dropped it still has somewhere to go.
        auto slot = std::make_shared<Reply>();
        recorder->handle(body, [slot](Result<Json> result) {
            ++slot->calls;
            slot->value = std::move(result);
        });
        return slot;
    }
    std::shared_ptr<Reply> send(const std::string& op, const std::string& id, std::optional<Json> offset = std::nullopt) {
        Json body{{"op", op}, {"id", id}};
        if (offset)
            body["offset"] = *offset;
        return send(body);
    }
    void settle() {
        // Work on either queue can post to the other, so both are drained until a round runs
        // nothing. The order within a round therefore does not matter.
        while (queue.runAll() + main.runUntilIdle() > 0) {
        }
    }
    std::shared_ptr<Reply> request(const std::string& op, const std::string& id, std::optional<Json> offset = std::nullopt) {
        auto reply = send(op, id, offset);
        settle();
        // Expects exactly one reply once the queues are idle. A start that waits for the
        // permission prompt has none yet and must use send().
        EXPECT_EQ(reply->calls, 1) << op;
        return reply;
    }
    // A running session for `id` with the microphone already granted.
    std::shared_ptr<FakeAudioRecorder> startRecording(const std::string& id = kId) {
        microphone.setStatus(Mic::Authorized);
        auto reply = request("start", id);
        EXPECT_TRUE(reply->arrived() && *reply->value) << reply->error();
        return recorders.latest();
    }
    // The identifier goes into the folder name unchanged, which is why malformed ones have to be
    // refused.
    fs::path folderOf(const std::string& id) const { return tmp / ("lirano-voice-" + id); }
    // Reads from offset 0 until an empty window marks the end, asking each time for the position
    // after the bytes already held.
    std::string readBack(std::int64_t total) {
        std::string bytes;
        while (true) {
            auto reply = request("read", kId, static_cast<long long>(bytes.size()));
            EXPECT_TRUE(*reply->value) << reply->error();
            if (!*reply->value)
                return bytes;
            EXPECT_EQ(reply->result()["offset"], static_cast<long long>(bytes.size()));
            auto window = base64Decode(reply->result()["base64"].get<std::string>());
            EXPECT_TRUE(window);
            EXPECT_LE(window->size(), 262144u);
            if (!window || window->empty())
                return bytes;
            bytes += *window;
            // Stops a reader that is given more than the file should hold, which could otherwise
            // loop forever.
            if (static_cast<std::int64_t>(bytes.size()) > total)
                return bytes;
        }
    }

    fs::path tmp;
    // Declaration order matters here: alerts takes the address of main, copy is built from system,
    // and the recorder comes last so that it is destroyed before the fakes it points to.
    FakeMainQueue main;
    ManualBackgroundQueue queue;
    FakeSleeper sleeper;
    RecordingLog log;
    FakeMicrophone microphone;
    FakeAudioRecorderFactory recorders;
    FakeWorkspace workspace;
    FakeSystemInfo system;
    NativeInterfaceCopy copy{system};
    FakeAlerts alerts{&main};
    FakeWindow window;
    Window* keyWindow = nullptr;
    std::shared_ptr<LocalVoiceRecorder> recorder;
};

TEST_F(VoiceCaptureTest, MalformedRequestsAreRefusedWithoutTouchingState) {
    microphone.setStatus(Mic::Authorized);
    // Covers a body that is not an object, missing or non-text fields, and identifiers of the
    // wrong shape: one digit short, 36 characters without hyphens, a path, and one in braces.
    const Json bodies[] = {
        Json::array({"start", kId}),
        Json{{"id", kId}},
        Json{{"op", 1}, {"id", kId}},
        Json{{"op", "start"}},
        Json{{"op", "start"}, {"id", 42}},
        Json{{"op", "start"}, {"id", "6f1c2a4e-8d3b-4c7a-9e2f-1a2b3c4d5e6"}},
        Json{{"op", "start"}, {"id", "6f1c2a4e8d3b4c7a9e2f1a2b3c4d5e6f0000"}},
        Json{{"op", "cancel"}, {"id", "../../etc"}},
        Json{{"op", "read"}, {"id", "{6f1c2a4e-8d3b-4c7a-9e2f-1a2b3c4d5e6f}"}},
    };
    for (const auto& body : bodies) {
        auto reply = send(body);
        EXPECT_FALSE(reply->arrived()) << "replies wait for the main queue";
        settle();
        EXPECT_EQ(reply->error(), kInvalid) << body.dump();
    }
    // No recorder, no activation and an empty folder show that the refusal came before any side
    // effect.
    EXPECT_TRUE(recorders.created().empty());
    EXPECT_EQ(workspace.activations, 0);
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(VoiceCaptureTest, StartAsksOnceThenRecordsIntoAPrivateFolder) {
    auto start = send("start", kId);
    settle();
    // The start stays unanswered while the prompt is open, hence send() and settle() in place of
    // request().
    EXPECT_FALSE(start->arrived());
    EXPECT_EQ(workspace.activations, 1);
    ASSERT_EQ(microphone.requests(), 1);
    microphone.answer(true);
    settle();
    ASSERT_TRUE(start->arrived());
    ASSERT_TRUE(*start->value) << start->error();
    EXPECT_EQ(start->result(), (Json{{"recording", true}, {"sample_rate", 48000}}));

    auto fake = recorders.latest();
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->file(), folderOf(kId) / "capture.wav");
    // Folder and file are open to their owner alone.
    EXPECT_EQ(mode(folderOf(kId)), 0700);
    EXPECT_EQ(mode(fake->file()), 0600);
    EXPECT_TRUE(fake->meteringEnabled());
    // The limit in seconds is handed to the recorder, which then stops without a request.
    EXPECT_EQ(fake->requestedDuration(), 180.0);
    const auto settings = fake->settings();
    EXPECT_EQ(settings.formatID, 0x6C70636Du);
    EXPECT_EQ(settings.sampleRate, 48000);
    EXPECT_EQ(settings.numberOfChannels, 1);
    EXPECT_EQ(settings.linearPCMBitDepth, 32);
    EXPECT_TRUE(settings.linearPCMIsFloat);
    EXPECT_FALSE(settings.linearPCMIsBigEndian);

    // Decided now: a later start is not asked again.
    request("cancel", kId);
    auto again = request("start", kOtherId);
    EXPECT_TRUE(*again->value);
    EXPECT_EQ(microphone.requests(), 1);
}

TEST_F(VoiceCaptureTest, AnUpperCaseIdentifierIsKeptAsSent) {
    auto fake = startRecording(kOtherId);
    EXPECT_EQ(fake->file().parent_path().filename(), std::string("lirano-voice-") + kOtherId);
    // The same identifier in lower case is a different one, so no session is found for it.
    auto lower = request("state", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(lower->error(), kEnded);
}

TEST_F(VoiceCaptureTest, StateWhileRecordingReportsTheGrowingFileAndLevels) {
    auto fake = startRecording();
    fake->setLevels(-20, -6);
    fake->produce(0.5);
    auto first = request("state", kId);
    ASSERT_TRUE(*first->value) << first->error();
    EXPECT_EQ(first->result()["recording"], true);
    EXPECT_DOUBLE_EQ(first->result()["duration_seconds"].get<double>(), 0.5);
    // Half a second at 48000 samples of 4 bytes is 96000 bytes after the 44-byte header.
    EXPECT_EQ(first->result()["bytes"], 44 + 24000 * 4);
    // Levels are set in decibels and reported as amplitudes, 10^(dB/20): -20 gives 0.1 and -6
    // gives about 0.501.
    EXPECT_NEAR(first->result()["rms"].get<double>(), 0.1, 1e-9);
    EXPECT_NEAR(first->result()["peak"].get<double>(), 0.501187, 1e-6);

    fake->produce(1.0);
    auto second = request("state", kId);
    EXPECT_EQ(second->result()["bytes"], 44 + 72000 * 4);
    EXPECT_DOUBLE_EQ(second->result()["duration_seconds"].get<double>(), 1.5);
    EXPECT_TRUE(sleeper.sleeps().empty()) << "no snapshot while recording";
}

TEST_F(VoiceCaptureTest, StopFreezesTheFinishedFileAndReadsItBackInWindows) {
    recorders.behaviour.finishDelay = 0.12;  // the header is completed three pauses after stop
    // Puts an extra chunk in the file, so the data has to be found by walking the chunks and not
    // at a fixed offset.
    recorders.behaviour.listChunk = true;
    auto fake = startRecording();
    fake->produce(2.0);
    auto stop = request("stop", kId);
    ASSERT_TRUE(*stop->value) << stop->error();
    EXPECT_EQ(stop->result()["recording"], false);
    EXPECT_DOUBLE_EQ(stop->result()["duration_seconds"].get<double>(), 2.0);
    const std::int64_t bytes = stop->result()["bytes"];
    EXPECT_EQ(bytes, static_cast<std::int64_t>(fs::file_size(fake->file())));
    EXPECT_TRUE(fake->finished());
    EXPECT_TRUE(log.contains("PCM snapshot ready: " + std::to_string(bytes) + " bytes"));

    // currentTime reads 0 once stopped; the reported duration never drops.
    auto later = request("state", kId);
    EXPECT_DOUBLE_EQ(later->result()["duration_seconds"].get<double>(), 2.0);
    EXPECT_EQ(later->result()["bytes"], bytes);

    // The count of pauses must not change while reading: a second freeze would read the file at
    // least twice and add a pause.
    const auto sleepsBeforeRead = sleeper.sleeps().size();
    const std::string wav = readBack(bytes);
    EXPECT_EQ(static_cast<std::int64_t>(wav.size()), bytes);
    EXPECT_TRUE(LocalVoiceRecorder::completeWAV(wav));
    EXPECT_EQ(sleeper.sleeps().size(), sleepsBeforeRead) << "reads reuse the snapshot";

    // Once frozen, changes on disk are not seen.
    { std::ofstream(fake->file(), std::ios::app) << "late bytes"; }
    auto again = request("state", kId);
    EXPECT_EQ(again->result()["bytes"], bytes);
}

TEST_F(VoiceCaptureTest, ReadRefusesWhileRecordingAndBadOffsets) {
    auto fake = startRecording();
    fake->produce(0.1);
    // A read is refused while recording, since the file is still growing and has no snapshot.
    EXPECT_EQ(request("read", kId, 0)->error(), kStopFirst);
    ASSERT_TRUE(*request("stop", kId)->value);
    const auto size = static_cast<long long>(fs::file_size(fake->file()));
    struct Case {
        std::optional<Json> offset;
        std::string error;
    };
    // An offset that is missing, not a number, fractional or too large for an integer gets the
    // same reply as a read that comes too early; a whole number written as 0.0 is accepted. Only a
    // usable integer outside the file gets the position error. The size itself is a valid offset.
    const Case cases[] = {
        {std::nullopt, kStopFirst}, {Json(-1), kStopFirst},     {Json(1.5), kStopFirst},
        {Json("0"), kStopFirst},    {Json(true), kStopFirst},   {Json(nullptr), kStopFirst},
        {Json(size + 1), kBadOffset}, {Json(1e300), kStopFirst}, {Json(size), ""},
        {Json(0.0), ""},
    };
    for (const auto& c : cases) {
        auto reply = request("read", kId, c.offset);
        EXPECT_EQ(reply->error(), c.error) << (c.offset ? c.offset->dump() : "missing");
    }
    auto end = request("read", kId, size);
    EXPECT_EQ(end->result(), (Json{{"offset", size}, {"base64", ""}}));
}

TEST_F(VoiceCaptureTest, ASnapshotThatNeverSettlesKeepsTheSessionAndTriesAgainLater) {
    recorders.behaviour.finishDelay = 100;  // far beyond the two seconds of pauses
    auto fake = startRecording();
    fake->produce(0.2);
    auto stop = request("stop", kId);
    EXPECT_EQ(stop->error(), kStillWriting);
    // Forty pauses of 0.05 seconds use up the two seconds, far short of the 100 the header needs.
    EXPECT_EQ(sleeper.sleeps().size(), 40u);
    EXPECT_TRUE(log.contains("PCM snapshot did not stabilize before the deadline"));
    // The failed stop left no snapshot, so this read tries to freeze again and fails with its own
    // message while the session and its file stay.
    EXPECT_EQ(request("read", kId, 0)->error(), kReadFailed);
    EXPECT_TRUE(fs::exists(fake->file()));

    fake->elapse(100);  // the recorder finally completes the header
    // Now the header is complete, and a retry succeeds without another stop request.
    auto read = request("read", kId, 0);
    ASSERT_TRUE(*read->value) << read->error();
    auto state = request("state", kId);
    EXPECT_EQ(state->result()["bytes"], static_cast<std::int64_t>(fs::file_size(fake->file())));
}

TEST_F(VoiceCaptureTest, CancelAndDiscardEndTheSessionAndRemoveItsFolder) {
    // Both rounds use the same identifier, which works only because the first one removed the
    // folder; a start fails when its folder already exists.
    for (const char* op : {"cancel", "discard"}) {
        auto fake = startRecording();
        fake->produce(0.1);
        auto reply = request(op, kId);
        EXPECT_EQ(reply->result(), (Json{{"stopped", true}})) << op;
        EXPECT_FALSE(fake->isRecording());
        EXPECT_FALSE(fs::exists(folderOf(kId))) << op;
        EXPECT_EQ(request("state", kId)->error(), kEnded);
        // Repeating a cancel succeeds, so it can be sent without knowing whether a session is
        // left; a repeated discard reports that the recording has ended.
        EXPECT_EQ(request(op, kId)->error(), std::string(op) == "cancel" ? "" : kEnded);
    }
}

TEST_F(VoiceCaptureTest, UnknownIdentifiersAndOperations) {
    EXPECT_EQ(request("cancel", kId)->result(), (Json{{"stopped", true}}));
    // With no session, even the unknown "rewind" gets the ended reply, because the session is
    // looked up before the operation is judged. With a matching session the same word is an
    // invalid request.
    for (const char* op : {"discard", "state", "stop", "read", "rewind"})
        EXPECT_EQ(request(op, kId, 0)->error(), kEnded) << op;
    startRecording();
    EXPECT_EQ(request("rewind", kId)->error(), kInvalid);
    EXPECT_EQ(request("state", kOtherId)->error(), kEnded);
    EXPECT_EQ(request("state", kId)->result()["recording"], true);
}

TEST_F(VoiceCaptureTest, CancelDuringThePermissionPromptWins) {
    auto start = send("start", kId);
    settle();
    ASSERT_EQ(microphone.pending(), 1);
    auto cancel = request("cancel", kId);
    EXPECT_EQ(cancel->result(), (Json{{"stopped", true}}));
    // The grant arrives after the cancel and must not bring the start back to life.
    microphone.answer(true);
    settle();
    EXPECT_EQ(start->error(), kCancelled);
    EXPECT_TRUE(recorders.created().empty());
    EXPECT_FALSE(fs::exists(folderOf(kId)));
}

TEST_F(VoiceCaptureTest, ANewerStartSupersedesAPendingOne) {
    auto first = send("start", kId);
    settle();
    auto second = send("start", kOtherId);
    settle();
    microphone.answer(true);
    settle();
    // Once the prompt is answered, both starts are decided: the older one is cancelled and the
    // newer one gets the single recorder.
    EXPECT_EQ(first->error(), kCancelled);
    ASSERT_TRUE(second->arrived());
    EXPECT_TRUE(*second->value) << second->error();
    ASSERT_EQ(recorders.created().size(), 1u);
    EXPECT_EQ(recorders.latest()->file().parent_path(), folderOf(kOtherId));
}

TEST_F(VoiceCaptureTest, CancelAfterGrantButBeforeTheQueueStartsCreatesNothing) {
    microphone.setStatus(Mic::Authorized);
    auto start = send("start", kId);
    // Only the main queue is drained here; settle() would run the waiting start and close the gap
    // this test is about.
    main.runUntilIdle();  // permission answered; the start waits on the capture queue
    ASSERT_EQ(queue.pending(), 1u);
    // The job already queued has to notice, when it runs, that it was cancelled, and it must do so
    // before making a folder or a recorder.
    recorder->stopAll();
    settle();
    EXPECT_EQ(start->error(), kCancelled);
    EXPECT_TRUE(recorders.created().empty());
    EXPECT_FALSE(fs::exists(folderOf(kId)));
}

TEST_F(VoiceCaptureTest, CancelWhileTheDeviceStartsStopsTheNewRecorderAndKeepsTheEarlierSession) {
    auto earlier = startRecording(kOtherId);
    earlier->produce(0.3);
    // The cancel is sent from inside the device's start, after the earlier checks have passed, so
    // the start must check once more afterwards. It uses send() because draining the queues here
    // would re-enter them.
    recorders.behaviour.onRecord = [this] { send("cancel", kId); };
    auto start = request("start", kId);
    EXPECT_EQ(start->error(), kCancelled);
    auto superseded = recorders.latest();
    ASSERT_NE(superseded, earlier);
    EXPECT_FALSE(superseded->isRecording());
    EXPECT_TRUE(fs::exists(superseded->file())) << "folder and partial file are left";
    // The earlier session is still the session (its recorder was stopped by the start attempt).
    auto state = request("state", kOtherId);
    ASSERT_TRUE(*state->value) << state->error();
    EXPECT_EQ(state->result()["recording"], false);
}

TEST_F(VoiceCaptureTest, ASecondStartReplacesTheRecordingSession) {
    auto first = startRecording(kId);
    first->produce(0.2);
    auto second = startRecording(kOtherId);
    EXPECT_FALSE(first->isRecording());
    EXPECT_TRUE(second->isRecording());
    // Only the newest session answers; the files of the replaced one are not deleted with it.
    EXPECT_EQ(request("state", kId)->error(), kEnded);
    EXPECT_TRUE(fs::exists(folderOf(kId))) << "a replaced session's folder stays";
}

TEST_F(VoiceCaptureTest, RestartingTheSameIdentifierFailsBecauseTheFolderExists) {
    auto first = startRecording(kId);
    first->produce(0.1);
    auto again = request("start", kId);
    // The folder must be new, so recordings already on disk are never overwritten. The held
    // recorder is stopped before this is found out, but its session remains, as the last check
    // shows.
    EXPECT_EQ(again->error(), kStartFailed);
    EXPECT_FALSE(first->isRecording());
    EXPECT_EQ(recorders.created().size(), 1u);
    EXPECT_EQ(request("state", kId)->result()["recording"], false);
}

TEST_F(VoiceCaptureTest, RecorderFailuresStopTheHeldRecorderAndReportTheStartFailure) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"create fails", [this] { recorders.createError = Error::make("AVFoundationErrorDomain", -11800, "no device"); }},
        {"record returns false", [this] { recorders.behaviour.failRecord = true; }},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A fresh identifier for each round, because the folder of a replaced session stays and
        // would make the next start fail. The 35 characters plus one digit make a well-formed 36.
        const std::string held = "11111111-2222-4333-8444-55555555555" + std::to_string(index++);
        auto earlier = startRecording(held);
        // Arranged after the held session has started, so the fault hits the second start.
        c.arrange();
        auto start = request("start", kId);
        EXPECT_EQ(start->error(), kStartFailed) << c.name;
        EXPECT_FALSE(earlier->isRecording()) << c.name;
        EXPECT_TRUE(log.contains("voice capture could not start")) << c.name;
        recorders.behaviour.failRecord = false;
        // Clears any folder the failed start left, so the next round fails for its arranged reason
        // and not because the folder exists.
        removeQuietly(folderOf(kId));
    }
}

TEST_F(VoiceCaptureTest, TheRecordingStopsByItselfAtTheLimit) {
    auto fake = startRecording();
    fake->produce(120);
    EXPECT_EQ(request("state", kId)->result()["recording"], true);
    // 120 + 61 seconds passes the limit of 180, so the fake writes 180 * 48000 = 8640000 samples,
    // or 34560000 bytes.
    fake->produce(61);
    auto state = request("state", kId);
    ASSERT_TRUE(*state->value) << state->error();
    EXPECT_EQ(state->result()["recording"], false);
    EXPECT_EQ(fake->samplesWritten(), 180 * 48000);
    EXPECT_LE(state->result()["bytes"].get<std::int64_t>(), 44 + 34560000);
    EXPECT_DOUBLE_EQ(state->result()["duration_seconds"].get<double>(), 120.0) << "the last time seen while recording";
}

TEST_F(VoiceCaptureTest, StopAllEndsRecordingButKeepsTheSessionReadable) {
    auto fake = startRecording();
    fake->produce(0.4);
    auto pending = send("start", kOtherId);
    recorder->stopAll();
    // The queued start finds itself cancelled, while the session that was held is stopped but not
    // dropped.
    settle();
    EXPECT_EQ(pending->error(), kCancelled);
    EXPECT_FALSE(fake->isRecording());
    EXPECT_EQ(request("state", kId)->result()["recording"], false);
    // No stop request was made, so this read has to take the snapshot itself.
    EXPECT_TRUE(*request("read", kId, 0)->value);
    EXPECT_EQ(request("discard", kId)->result(), (Json{{"stopped", true}}));
    EXPECT_FALSE(fs::exists(folderOf(kId)));
}

TEST_F(VoiceCaptureTest, DecidedRefusalsAreNotAskedAgain) {
    // With the status already decided, the system prompt is not used; requests() stays at 0 for
    // both.
    for (auto status : {Mic::Denied, Mic::Restricted}) {
        microphone.setStatus(status);
        auto start = request("start", kId);
        EXPECT_EQ(start->error(), kDenied);
        request("cancel", kId);
    }
    EXPECT_EQ(microphone.requests(), 0);
}

TEST_F(VoiceCaptureTest, ARefusalIsRepliedFirstThenExplainedByTheAlert) {
    keyWindow = &window;
    auto start = std::make_shared<Reply>();
    std::optional<std::size_t> alertsAtReply;
    recorder->handle(Json{{"op", "start"}, {"id", kId}}, [&, start](Result<Json> result) {
        // Noted inside the reply, so a count of 0 proves the page heard of the refusal before the
        // alert appeared.
        alertsAtReply = alerts.shown.size();
        start->value = std::move(result);
    });
    settle();
    microphone.answer(false);
    settle();
    EXPECT_EQ(alertsAtReply, 0u);
    EXPECT_EQ(start->error(), kDenied);
    ASSERT_EQ(alerts.shown.size(), 1u);
    const auto& spec = alerts.shown[0].spec;
    EXPECT_EQ(spec.messageText, "允许使用麦克风");
    EXPECT_EQ(spec.informativeText, "请在系统设置中允许Lirano Music 使用麦克风，然后重试。");
    EXPECT_EQ(spec.buttons, (std::vector<std::string>{"打开麦克风权限", "稍后"}));
    EXPECT_EQ(spec.presentation, AlertPresentation::Sheet);
    // With a key window the alert is a sheet attached to it; without one there is nothing to
    // attach to and it becomes modal.
    EXPECT_EQ(spec.sheetWindow, &window);
    // The second button means later and must not open the settings.
    alerts.respond(AlertResponse{kAlertFirstButtonReturn + 1, ""});
    EXPECT_EQ(microphone.settingsOpened(), 0);

    // Without a key window the alert is modal; the first button opens the settings.
    keyWindow = nullptr;
    // The refusal is decided by now, so this start is answered without a prompt and still shows
    // its own alert.
    request("start", kId);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].spec.presentation, AlertPresentation::ApplicationModal);
    alerts.respond(AlertResponse{kAlertFirstButtonReturn, ""});
    EXPECT_EQ(microphone.settingsOpened(), 1);
}

TEST_F(VoiceCaptureTest, WhereTheAlertItselfAllowsTheMicrophoneItsButtonSaysSo) {
    microphone.setRefusalRemedy(MicrophoneRefusalRemedy::AllowInAlert);
    microphone.setStatus(Mic::Denied);
    request("start", kId);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].spec.buttons, (std::vector<std::string>{"允许", "稍后"}));
    alerts.respond(AlertResponse{kAlertFirstButtonReturn, ""});
    // The wording differs, but the first button goes through the same microphone call as the
    // settings button.
    EXPECT_EQ(microphone.settingsOpened(), 1);
}

TEST_F(VoiceCaptureTest, ACancelBeforeTheAlertIsDueSuppressesIt) {
    microphone.setStatus(Mic::Denied);
    std::optional<Result<Json>> start;
    // The page cancels as soon as it hears the refusal, before the alert's turn.
    recorder->handle(Json{{"op", "start"}, {"id", kId}}, [&](Result<Json> result) {
        start = std::move(result);
        // Calls handle() from within a reply, so the recorder must be ready for a new request
        // while it delivers one. The alert is posted after the reply and has to check that its
        // start is still wanted.
        recorder->handle(Json{{"op", "cancel"}, {"id", kId}}, [](Result<Json>) {});
    });
    settle();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->error().description, kDenied);
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(VoiceCaptureTest, RunsOnARealSerialQueue) {
    SerialQueue serial(kVoiceCaptureQueueLabel);
    recorder = make(&serial);
    microphone.setStatus(Mic::Authorized);
    recorders.behaviour.finishDelay = 0;
    auto start = send("start", kId);
    // Jobs run on the queue's own thread while this one drains the main queue, which is where
    // replies are delivered.
    ASSERT_TRUE(main.runUntil([&] { return start->arrived(); }));
    ASSERT_TRUE(*start->value) << start->error();
    recorders.latest()->produce(0.25);
    // Submitted back to back: the serial queue keeps their order.
    auto state = send("state", kId);
    auto stop = send("stop", kId);
    auto read = send("read", kId, 0);
    // Replies come in the order of submission, so once the last has arrived the first two slots
    // are filled and can be read.
    ASSERT_TRUE(main.runUntil([&] { return read->arrived(); }));
    EXPECT_EQ(state->result()["recording"], true);
    EXPECT_EQ(stop->result()["recording"], false);
    ASSERT_TRUE(*read->value) << read->error();
    EXPECT_EQ(base64Decode(read->result()["base64"].get<std::string>())->size(), stop->result()["bytes"].get<std::size_t>());
    auto discard = send("discard", kId);
    ASSERT_TRUE(main.runUntil([&] { return discard->arrived(); }));
    EXPECT_FALSE(fs::exists(folderOf(kId)));
}

TEST(SerialQueueTest, RunsInOrderAndFinishesQueuedWorkOnDestruction) {
    // Declared outside the block so that it outlives the queue whose jobs write to it.
    std::vector<int> order;
    {
        // Leaving the block destroys the queue, and its destructor has to finish the waiting jobs
        // before it returns. The vector is read only after that, so it needs no lock.
        SerialQueue queue("pro.tamsel.lirano.test");
        for (int i = 0; i < 100; ++i)
            queue.run([&order, i] {
                order.push_back(i);
            });
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace lirano
