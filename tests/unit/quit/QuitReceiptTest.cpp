/*
 * Checks how a task list is judged and how the receipt of a quit is built, placed and written.
 * activeTasksIn gives three answers, so that an unusable list stays distinct from one without
 * active tasks. quitReceipt turns plain facts and times into JSON without needing a running
 * application, and quitReceiptPath and writeQuitReceipt then store it in a file named after the
 * process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "service/QuitReceipt.h"
#include "support/Files.h"

namespace lirano {
namespace {

TEST(ActiveTasks, CountsUnfinishedTasksThatNeedNoManualResume) {
    struct Case {
        const char* name;
        Result<Json> answer;
        // Empty means the answer could not be used, which differs from false: false allows a quit
        // without a question.
        std::optional<bool> active;
    };
    // Doubt about a single task makes it active: an unknown status, different capitals or
    // resume_required as text do not excuse it. Doubt about the structure voids the whole answer,
    // so one non-object spoils a list whose other entry is fine.
    const Case cases[] = {
        {"empty list", Json::array(), false},
        {"running", Json::parse(R"([{"status":"running"}])"), true},
        {"no status counts as active", Json::parse(R"([{"id":"a"}])"), true},
        {"status not a string counts as active", Json::parse(R"([{"status":3}])"), true},
        {"finished ones only", Json::parse(R"([{"status":"complete"},{"status":"failed"},{"status":"cancelled"}])"), false},
        {"unfinished but waiting for a manual resume",
         Json::parse(R"([{"status":"running","resume_required":true},{"resume_required":true}])"), false},
        {"resume_required not boolean true", Json::parse(R"([{"status":"running","resume_required":"true"}])"), true},
        {"one active among finished", Json::parse(R"([{"status":"complete"},{"status":"queued"}])"), true},
        {"status compared exactly", Json::parse(R"([{"status":"Complete"}])"), true},
        {"object instead of list", Json::parse(R"({"tasks":[]})"), std::nullopt},
        {"list with a non-object", Json::parse(R"([{"status":"complete"},1])"), std::nullopt},
        {"bare value", Json(true), std::nullopt},
        {"failure", fail("LiranoLifecycle", 1, "bad answer"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(activeTasksIn(c.answer), c.active) << c.name;
}

TEST(QuitReceipt, CarriesEveryMemberWithTruncatedMilliseconds) {
    const TimePoint created{std::chrono::seconds(1'800'000'000)};
    QuitReceiptFacts facts;
    facts.pid = 4242;
    facts.startedAt = created + std::chrono::seconds(10);
    facts.cleanupStartedAt = created + std::chrono::seconds(12);
    // 21,000,999 microseconds is 21000.999 ms, which rounding would turn into 21001; the expected
    // 21000 shows that the fraction is cut off.
    facts.now = facts.cleanupStartedAt + std::chrono::microseconds(21'000'999);
    facts.cleanupConfirmed = false;
    facts.guardianAttached = true;
    facts.reason = "cleanup_deadline";
    const auto receipt = quitReceipt(facts);
    // The exact count makes the test fail when a member is added without a check for it here.
    EXPECT_EQ(receipt.size(), 9u);
    EXPECT_EQ(receipt["schema"], "music.native-quit/v1");
    EXPECT_EQ(receipt["pid"], 4242);
    // 12 s to the start of the cleanup plus 21.000999 s gives 33.000999 s after the base time.
    // Unlike the two durations, this value keeps its fraction.
    EXPECT_DOUBLE_EQ(receipt["at"].get<double>(), 1'800'000'033.000999);
    EXPECT_TRUE(receipt["at"].is_number_float());
    // From 10 s to 33.000999 s is 23000.999 ms, again cut to whole milliseconds.
    EXPECT_EQ(receipt["elapsed_ms"], 23000);
    EXPECT_TRUE(receipt["elapsed_ms"].is_number_integer());
    EXPECT_EQ(receipt["cleanup_elapsed_ms"], 21000);
    EXPECT_EQ(receipt["cleanup_confirmed"], false);
    EXPECT_EQ(receipt["guardian_attached"], true);
    EXPECT_EQ(receipt["reason"], "cleanup_deadline");
    EXPECT_EQ(receipt["manual_resume_required"], true);
}

TEST(QuitReceipt, LivesUnderTheCachesFolderAndIsReplacedWhole) {
    EXPECT_EQ(quitReceiptPath("", 7), std::nullopt);
    const auto folder = *createPrivateWorkFolder(temporaryDirectory(), "quit-receipt");
    const auto path = *quitReceiptPath(folder / "caches", 4242);
    EXPECT_EQ(path, folder / "caches/Lirano Music/quit-receipts/native-4242.json");

    // The first receipt is much longer than the second, so writing over it in place without
    // truncating would leave its tail in the file.
    ASSERT_TRUE(writeQuitReceipt(path, Json{{"reason", std::string(1000, 'x')}}));
    ASSERT_TRUE(writeQuitReceipt(path, Json{{"reason", "runtime_receipt"}, {"pid", 4242}}));
    // The keys come out sorted, with pid before reason, although they were given the other way
    // round. The comparison covers the whole file, so a trailing newline would fail it too.
    EXPECT_EQ(readWholeFile(path), R"({"pid":4242,"reason":"runtime_receipt"})");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must let the owner read and write and give
    // nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary sibling left behind

    // A receipt folder that cannot be created makes the write fail, not throw.
    ASSERT_TRUE(writePrivateFile(folder / "blocked", ""));
    EXPECT_FALSE(writeQuitReceipt(folder / "blocked" / "Lirano Music" / "quit-receipts" / "native-1.json", Json::object()));
    removeQuietly(folder);
}

}  // namespace
}  // namespace lirano
