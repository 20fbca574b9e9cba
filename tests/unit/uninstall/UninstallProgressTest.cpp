/*
 * Checks how the log of a removal run turns into what the user sees while it works. The tail of
 * the log is read and decoded, its prefixed lines become messages, the newest progress message is
 * picked, and from it come the stage and the lines of text. The steps that need no disk run from
 * tables of input and expected output, while the tail is read from real files in a private folder.
 * Texts are compared in full, so a change of wording or rounding shows up here.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "FileModesBindRoot.h"
#include "support/Files.h"
#include "uninstall/UninstallProgress.h"

namespace lirano {
namespace {

// The type is set after the copy, so it replaces any type already in fields. The closing line feed
// lets several results be joined into one log.
std::string progressLine(const Json& fields) {
    Json message = fields;
    message["type"] = "uninstall_progress";
    return "LIRANO_DESKTOP " + compactJson(message) + "\n";
}

// The test framework makes a new object for each test, so no log is left over from another one.
// write() returns the path so that it can go straight into readLogTail().
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override { folder_ = *createPrivateWorkFolder(temporaryDirectory(), "uninstall-test"); }
    void TearDown() override { removeQuietly(folder_); }
    std::filesystem::path write(const std::string& name, const std::string& contents) {
        const auto path = folder_ / name;
        EXPECT_TRUE(writePrivateFile(path, contents));
        return path;
    }
    std::filesystem::path folder_;
};

TEST(FileByteCount, WritesDecimalUnitsWithAdaptiveFractionDigits) {
    // Units step by 1000. KB shows no fraction, MB at most one digit and GB at most two, with
    // trailing zeros dropped, so 1'200'000'000 is "1.2 GB". Halves round up: 1'205'000'000 is
    // 1.205 GB and becomes 1.21, where rounding to even would give 1.2. Zero has a wording of its
    // own, and a negative count keeps its sign.
    const std::pair<long long, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},  // rounds up into the next unit instead of "1000 KB"
        {1'000'000, "1 MB"},
        {1'500'000, "1.5 MB"},
        {12'345'678, "12.3 MB"},
        {12'350'000, "12.4 MB"},
        {1'000'000'000, "1 GB"},
        {1'230'000'000, "1.23 GB"},
        {1'205'000'000, "1.21 GB"},
        {1'200'000'000, "1.2 GB"},
        {2'000'000'000'000, "2 TB"},
        {9'223'372'036'854'775'807LL, "9.22 EB"},
        {-1'500'000, "-1.5 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatFileByteCount(bytes), text) << bytes;
}

TEST(UninstallClock, CountsMinutesAndSecondsWithoutPadding) {
    // Minutes are not folded into hours: 3725 seconds are 62 times 60 plus 5, shown as 62 minutes
    // and 5 seconds.
    const std::pair<long long, const char*> cases[] = {
        {0, "已用时 0分0秒 · 请保持窗口打开"},
        {59, "已用时 0分59秒 · 请保持窗口打开"},
        {75, "已用时 1分15秒 · 请保持窗口打开"},
        {125, "已用时 2分5秒 · 请保持窗口打开"},
        {3725, "已用时 62分5秒 · 请保持窗口打开"},
        {-3, "已用时 0分0秒 · 请保持窗口打开"},  // a clock that went back does not show negative time
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(uninstallClockLine(seconds), text) << seconds;
}

TEST(UninstallStage, FollowsThePhaseTable) {
    // Only "checking", "stopping" and "finishing" have a fixed place. Another string, even an
    // empty one or one in different case, lands in the middle stage 1, so a new phase name from
    // the removal process shows as work under way. A missing phase gives stage 0.
    const std::pair<Json, int> cases[] = {
        {Json::object(), 0},
        {Json{{"phase", "checking"}}, 0},
        {Json{{"phase", "stopping"}}, 0},
        {Json{{"phase", "finishing"}}, 2},
        {Json{{"phase", "removing_models"}}, 1},
        {Json{{"phase", ""}}, 1},
        {Json{{"phase", "Finishing"}}, 1},
        {Json{{"phase", 2}}, 0},  // not a string: the default phase
    };
    for (const auto& [progress, stage] : cases)
        EXPECT_EQ(uninstallStage(progress), stage) << progress.dump();
}

TEST(UninstallDisplay, BuildsMessageCounterAndClockLines) {
    struct Case {
        Json progress;
        double elapsed;
        std::string text;
        int stage;
    };
    // The counter line needs both removed_bytes and removed_files as JSON numbers; with one
    // missing, or given as text or a boolean, the whole line is left out. Zero is a number, so it
    // still shows. A message that is missing or not text falls back to the default sentence.
    // Elapsed time is cut to whole seconds: 75.99 becomes 75, shown as 1 minute 15 seconds.
    const Case cases[] = {
        {Json::object(), 0.9, "正在停止本机任务并释放模型…\n已用时 0分0秒 · 请保持窗口打开", 0},
        {Json{{"phase", "wiping"}, {"message", "T"}, {"removed_bytes", 1500000}, {"removed_files", 42}}, 75.99,
         "T\n已清理 1.5 MB · 42 个文件\n已用时 1分15秒 · 请保持窗口打开", 1},
        {Json{{"message", "M"}, {"removed_bytes", 1500000}}, 1, "M\n已用时 0分1秒 · 请保持窗口打开", 0},
        {Json{{"message", 7}, {"removed_files", 3}}, 1, "正在停止本机任务并释放模型…\n已用时 0分1秒 · 请保持窗口打开", 0},
        {Json{{"message", "M"}, {"removed_bytes", "1500000"}, {"removed_files", 3}}, 1, "M\n已用时 0分1秒 · 请保持窗口打开", 0},
        {Json{{"message", "M"}, {"removed_bytes", true}, {"removed_files", 3}}, 1, "M\n已用时 0分1秒 · 请保持窗口打开", 0},
        {Json{{"message", "M"}, {"removed_bytes", 2500.7}, {"removed_files", 4.5}}, 1,
         "M\n已清理 3 KB · 4.5 个文件\n已用时 0分1秒 · 请保持窗口打开", 0},
        {Json{{"message", "M"}, {"removed_bytes", 0}, {"removed_files", 0.0}}, 1,
         "M\n已清理 Zero KB · 0 个文件\n已用时 0分1秒 · 请保持窗口打开", 0},
        {Json{{"phase", "finishing"}, {"message", "正在清理独立运行组件缓存并移除应用图标…"}}, 125,
         "正在清理独立运行组件缓存并移除应用图标…\n已用时 2分5秒 · 请保持窗口打开", 2},
    };
    for (const auto& c : cases) {
        const auto display = uninstallDisplay(c.progress, Seconds(c.elapsed));
        EXPECT_EQ(display.text, c.text) << c.progress.dump();
        EXPECT_EQ(display.stage, c.stage) << c.progress.dump();
    }
}

TEST(StatusMessages, KeepsOnlyWholePrefixedObjectsInOrder) {
    // An array and a bare number are valid JSON but not objects, so they are dropped like the cut
    // line. The prefix must match in case and be followed by a blank. The carriage return after
    // "b" does no harm.
    const std::string text =
        "plain output\n"
        "\n"
        "LIRANO_DESKTOP {\"type\":\"a\"}\n"
        "lirano_desktop {\"type\":\"lower\"}\n"
        "LIRANO_DESKTOP [1]\n"
        "LIRANO_DESKTOP 3\n"
        "LIRANO_DESKTOP {\"type\":\"cut\"\n"
        "LIRANO_DESKTOP{\"type\":\"no blank\"}\n"
        "LIRANO_DESKTOP {\"type\":\"b\"}\r\n"
        "LIRANO_DESKTOP {\"type\":\"c\"}";  // a last line without its line feed still counts once complete
    const auto messages = statusMessagesIn(text);
    // The lines below index into the list, so a wrong count has to stop the test here.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["type"], "a");
    EXPECT_EQ(messages[1]["type"], "b");
    EXPECT_EQ(messages[2]["type"], "c");
}

TEST(LatestProgress, LastWellFormedProgressLineWinsAndOtherTypesNeverCount) {
    // The earlier progress is handed back when the log holds nothing newer, so the display keeps
    // its last state.
    const Json previous{{"message", "before"}};
    EXPECT_EQ(latestUninstallProgress("", previous), previous);
    EXPECT_EQ(latestUninstallProgress("LIRANO_DESKTOP {\"type\":\"uninstalled\"}\nLIRANO_DESKTOP {\"type\":\"error\",\"message\":\"x\"}\n"
                                      "no prefix {\"type\":\"uninstall_progress\"}\n",
                                      previous),
              previous);
    // The third line breaks off in the middle, as when the log is read while the process is still
    // writing. It is skipped and "two" stays the latest.
    const std::string text = progressLine({{"message", "one"}}) + progressLine({{"message", "two"}}) +
                             "LIRANO_DESKTOP {\"type\":\"uninstall_progress\",\"message\":\"cut";
    EXPECT_EQ(latestUninstallProgress(text, previous)["message"], "two");
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    // EF BF BD is the replacement character in UTF-8. A sequence cut at the end gives one of them,
    // while stray continuation bytes give one each; in the surrogate and overlong forms no byte
    // can join the next, so each byte is replaced alone. Some literals are split in two because a
    // hex escape would otherwise swallow a following letter such as b.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},                     // 中
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE4\xB8", "\xEF\xBF\xBD"},                         // cut at the end
        {"\xB8\xAD" "x", "\xEF\xBF\xBD\xEF\xBF\xBD" "x"},     // cut at the start (tail window)
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},             // 🎵
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(decodeUtf8Lossy(in), out);
}

TEST_F(LogFolder, TailIsEmptyForMissingOrEmptyLogs) {
    EXPECT_EQ(readLogTail(folder_ / "missing.log"), "");
    EXPECT_EQ(readLogTail(write("empty.log", "")), "");
    EXPECT_EQ(readLogTail(folder_), "");  // a folder cannot be read as a log
}

TEST_F(LogFolder, TailOfASmallLogIsTheWholeLog) {
    // The trailing x has no line feed and still comes back: the tail is not trimmed to whole
    // lines.
    const std::string contents = progressLine({{"message", "中文"}}) + "x";
    EXPECT_EQ(readLogTail(write("small.log", contents)), contents);
}

TEST_F(LogFolder, TailOfALargeLogIsItsLastWindowAndACutLineIsIgnored) {
    // The first progress line straddles the window start, so only its end is read.
    const std::string early = progressLine({{"message", "early"}, {"phase", "checking"}});
    const std::string late = progressLine({{"message", "late"}, {"phase", "wiping"}});
    // The filler alone is as long as the window. With the line feed and the late line behind it,
    // the tail begins among the x's and holds the late line as its only progress.
    std::string contents(kUninstallLogTailBytes, 'x');
    contents += "\n" + late;
    contents.insert(0, early);
    std::string cutAtStart = contents.substr(contents.size() - kUninstallLogTailBytes);
    const auto path = write("large.log", contents);

    const auto tail = readLogTail(path);
    // The sizes agree because the contents are plain ASCII. A window that cut through a longer
    // character would decode to replacement characters and could differ in length.
    EXPECT_EQ(tail.size(), kUninstallLogTailBytes);
    EXPECT_EQ(tail, cutAtStart);
    EXPECT_EQ(latestUninstallProgress(tail, Json::object())["message"], "late");

    // A window that starts inside the prefix of the only progress line sees no progress at all.
    const std::string line = progressLine({{"message", "cut"}});
    const auto cut = write("cut.log", std::string(100, 'y') + "\n" + line);
    // Three bytes less than the line leave out "LIR", so the tail starts with "ANO_DESKTOP" and
    // the prefix no longer matches.
    const auto cutTail = readLogTail(cut, line.size() - 3);
    EXPECT_EQ(cutTail, line.substr(3));
    EXPECT_EQ(latestUninstallProgress(cutTail, Json::object()), Json::object());
}

TEST_F(LogFolder, TailOfAnUnreadableLogIsEmpty) {
    const auto path = write("locked.log", progressLine({{"message", "x"}}));
    // Shows that the log has content, so the empty result further down can only come from the file
    // mode.
    ASSERT_NE(readLogTail(path), "") << "readable, the log has a tail";
    ::chmod(path.c_str(), 0);
    {
        // Root can normally read a file whatever its mode, so the guard stays in place for both
        // checks. The ASSERT makes sure the mode really binds before the tail is tested.
        testing::FileModesBindRoot modesHold;
        ASSERT_FALSE(readWholeFile(path)) << "the fixture is readable after all";
        EXPECT_EQ(readLogTail(path), "");
    }
    // A folder where the log should be opens, but every read of it fails.
    std::filesystem::create_directory(folder_ / "folder.log");
    EXPECT_EQ(readLogTail(folder_ / "folder.log"), "");
}

}  // namespace
}  // namespace lirano
