/*
 * Checks how a finished recording becomes a fixed block of bytes that can be handed out in pieces.
 * Small builders assemble WAV files whose declared and real sizes can disagree, and completeWAV
 * must judge them by walking the chunks. freezeRecording rereads a file, pausing between reads,
 * until a complete one matches an earlier complete one; the fake sleeper's hook rewrites the file
 * during those pauses, so the timing is scripted. readWindow then serves Base64 windows out of
 * such a snapshot.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "FakeServices.h"
#include "capture/RecordingSnapshot.h"
#include "support/Base64.h"
#include "support/Files.h"

namespace lirano {
namespace {

using testing::FakeSleeper;
using testing::RecordingLog;

// Shifting puts the low byte first whatever the host's byte order: 16 becomes 10 00 00 00 in hex.
std::string le32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// The declared size and the bytes really present are separate so that a test can make them
// disagree. No pad byte is added after an odd body; a caller that wants one appends it.
std::string chunk(const std::string& id, std::uint32_t declared, std::size_t present) {
    return id + le32(declared) + std::string(present, 'x');
}

// "RIFF" size "WAVE" followed by the given chunks.
std::string riff(const std::string& chunks, const std::string& magic = "RIFF", const std::string& form = "WAVE") {
    // The size field counts the form and the chunks but not the first eight bytes: a 16-byte fmt
    // chunk and 4 data bytes give 4 + 24 + 12 = 40 in a 48-byte file.
    return magic + le32(static_cast<std::uint32_t>(4 + chunks.size())) + form + chunks;
}

const std::string kFmt = chunk("fmt ", 16, 16);

TEST(CompleteWav, WalksChunksUntilTheFirstDataChunk) {
    struct Case {
        const char* name;
        std::string bytes;
        bool complete;
    };
    // A file passes when it has at least 44 bytes and its first data chunk declares a size above
    // zero that is fully present. The smallest passing one is 12 + 8 + 24 = 44 bytes, with no fmt
    // chunk at all. An odd body is followed by a pad byte, so without it the walk lands one byte
    // late and misses "data". The junk body starts at offset 20, and 20 + 0xFFFFFFF8 in 32 bits
    // would wrap to 12, the same chunk again, so sizes need wider arithmetic.
    const Case cases[] = {
        {"plain 44-byte header with 4 data bytes", riff(kFmt + chunk("data", 4, 4)), true},
        {"44 bytes with data of size 0", riff(kFmt + chunk("data", 0, 0)), false},
        {"data declares more than follows", riff(kFmt + chunk("data", 100, 99)), false},
        {"bytes after the data chunk are allowed", riff(kFmt + chunk("data", 4, 4) + "trailing"), true},
        {"odd LIST chunk is padded before data", riff(kFmt + chunk("LIST", 5, 5) + std::string(1, '\0') + chunk("data", 8, 8)), true},
        {"odd LIST chunk without its pad byte misreads", riff(kFmt + chunk("LIST", 5, 5) + chunk("data", 8, 8)), false},
        {"first chunk runs past the end, data named later",
         riff(chunk("fmt ", 4000, 16) + chunk("data", 4, 4)), false},
        {"chunk size near 4 GiB does not wrap", riff(chunk("junk", 0xFFFFFFF8u, 4) + chunk("data", 4, 12)), false},
        {"a chunk header cut short", riff(kFmt + chunk("LIST", 4, 4)).append("dat"), false},
        {"no data chunk at all", riff(kFmt + chunk("LIST", 20, 20)), false},
        {"wrong magic", riff(kFmt + chunk("data", 4, 4), "RIFX"), false},
        {"wrong form", riff(kFmt + chunk("data", 4, 4), "RIFF", "AVI "), false},
        {"non-ASCII magic", riff(kFmt + chunk("data", 4, 4), "\xd2IFF"), false},
        {"shorter than 44 bytes", riff(chunk("data", 4, 4)), false},
        {"empty", std::string(), false},
        {"data first, 44 bytes long", riff(chunk("data", 24, 24)), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(completeWAV(c.bytes), c.complete) << c.name;
}

TEST(ReadWindow, ServesBoundedWindowsAndRefusesBeyondTheEnd) {
    std::string snapshot(600000, '\0');
    // Neighbouring bytes differ by 31, so a window that starts one byte off does not match.
    for (std::size_t i = 0; i < snapshot.size(); ++i)
        snapshot[i] = static_cast<char>(i * 31 + 7);
    struct Case {
        long long offset;
        std::optional<std::size_t> length;
    };
    // A window holds at most 262144 bytes, so 600000 splits into two full ones and 600000 - 524288
    // = 75712. An offset exactly at the end gives an empty window, which tells a reader it is
    // done; one past the end or below zero is refused.
    const Case cases[] = {{0, 262144}, {262144, 262144}, {524288, 75712}, {599999, 1}, {600000, 0}, {600001, std::nullopt},
                          {-1, std::nullopt}};
    for (const auto& c : cases) {
        auto window = readWindow(snapshot, c.offset);
        ASSERT_EQ(window.has_value(), c.length.has_value()) << c.offset;
        if (!window)
            continue;
        EXPECT_EQ((*window)["offset"], c.offset);
        auto decoded = base64Decode((*window)["base64"].get<std::string>());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, snapshot.substr(static_cast<std::size_t>(c.offset), *c.length)) << c.offset;
    }
}

TEST(ReadWindow, EncodesEveryTailLengthAndByteValueAsStandardBase64) {
    std::string bytes;
    // Lengths 0 to 599 cover all three Base64 endings many times. Since 97 is odd, the first 256
    // bytes appended are all different and take in each byte value.
    for (int i = 0; i < 600; ++i) {
        const auto window = readWindow(bytes, 0);
        ASSERT_TRUE(window);
        EXPECT_EQ((*window)["base64"], base64Encode(bytes)) << bytes.size();
        bytes.push_back(static_cast<char>((i * 97 + 13) & 0xFF));
    }
}

class FreezeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto folder = createPrivateWorkFolder(temporaryDirectory(), "freeze-test");
        ASSERT_TRUE(folder);
        folder_ = *folder;
        file_ = folder_ / "capture.wav";
    }
    void TearDown() override { removeQuietly(folder_); }
    // Replaces the whole file; the stream closes on return, so the next read sees all the bytes.
    void write(const std::string& bytes) {
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::filesystem::path folder_, file_;
    FakeSleeper sleeper_;
    RecordingLog log_;
    // Holds a pointer to log_, which must therefore stay declared before it.
    Logger logger_{&log_, "voice-capture"};
};

TEST_F(FreezeTest, AnUnchangedCompleteFileIsReadyAfterTheSecondRead) {
    const auto bytes = riff(kFmt + chunk("data", 8, 8));
    write(bytes);
    auto frozen = freezeRecording(file_, sleeper_, logger_);
    ASSERT_TRUE(frozen);
    EXPECT_EQ(*frozen, bytes);
    // One pause means two reads: the first is remembered and the second, being equal, settles it.
    EXPECT_EQ(sleeper_.sleeps(), std::vector<double>{0.05});
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "voice-capture");
    EXPECT_EQ(entries[0].level, LogLevel::Notice);
    EXPECT_EQ(entries[0].message, "PCM snapshot ready: " + std::to_string(bytes.size()) + " bytes");
}

TEST_F(FreezeTest, AFileThatKeepsChangingFailsAfterFortyReads) {
    std::string bytes = riff(kFmt + chunk("data", 8, 8));
    write(bytes);
    // The file stays complete on each read, so inequality alone keeps it from settling; 40 pauses
    // of 0.05 seconds make the 2.0 seconds checked below.
    sleeper_.onSleep = [&](double) {
        bytes.push_back('t');  // trailing bytes keep it complete but never equal
        write(bytes);
    };
    auto frozen = freezeRecording(file_, sleeper_, logger_);
    ASSERT_FALSE(frozen);
    EXPECT_EQ(frozen.error().domain, "LocalVoiceCapture");
    EXPECT_EQ(frozen.error().code, 2);
    EXPECT_EQ(sleeper_.sleeps().size(), 40u);
    EXPECT_NEAR(sleeper_.elapsed(), 2.0, 1e-9);
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Error);
    EXPECT_EQ(entries[0].message, "PCM snapshot did not stabilize before the deadline");
}

TEST_F(FreezeTest, IncompleteOrMissingReadsInBetweenDoNotResetTheEarlierRead) {
    const auto complete = riff(kFmt + chunk("data", 8, 8));
    // The torn version is as long as the complete one, 52 bytes, but declares no data, so a check
    // of the length alone would not notice it.
    const auto torn = riff(kFmt + chunk("data", 0, 8));
    write(complete);
    int sleeps = 0;
    // The fourth read must match the first across the torn and missing ones. If a bad read cleared
    // the remembered bytes, a fourth pause would be needed.
    sleeper_.onSleep = [&](double) {
        ++sleeps;
        if (sleeps == 1)
            write(torn);
        else if (sleeps == 2)
            std::filesystem::remove(file_);
        else if (sleeps == 3)
            write(complete);
    };
    auto frozen = freezeRecording(file_, sleeper_, logger_);
    ASSERT_TRUE(frozen);
    EXPECT_EQ(*frozen, complete);
    EXPECT_EQ(sleeper_.sleeps().size(), 3u);  // complete, torn, missing, complete
}

TEST_F(FreezeTest, AHeaderCompletedLaterIsWaitedFor) {
    write(riff(kFmt + chunk("data", 0, 400)));
    int sleeps = 0;
    // The header is corrected during the fifth pause; the read after it is the first complete one,
    // and a sixth pause precedes the read that confirms it.
    sleeper_.onSleep = [&](double) {
        if (++sleeps == 5)
            write(riff(kFmt + chunk("data", 400, 400)));
    };
    auto frozen = freezeRecording(file_, sleeper_, logger_);
    ASSERT_TRUE(frozen);
    EXPECT_EQ(frozen->size(), 44u + 400u);
    EXPECT_EQ(sleeper_.sleeps().size(), 6u);
}

}  // namespace
}  // namespace lirano
