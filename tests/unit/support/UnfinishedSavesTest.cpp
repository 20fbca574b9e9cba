// Hidden siblings a crashed run left in the user's folders are removed at
// the next start, and nothing else is: not a live run's, not a file that
// took a recorded name since, not a file of the user's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "support/Files.h"
#include "support/UnfinishedSaves.h"
#include "support/UserFiles.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

class UnfinishedSavesTest : public ::testing::Test {
protected:
    UnfinishedSavesTest() : box_(*createPrivateWorkFolder(temporaryDirectory(), "test-unfinished")) {
        fs::create_directory(music_);
        fs::create_directory(box_ / "data");  // the shell's data folder, with its other records
        journals_ = box_ / "data" / "saves-in-progress";
    }
    ~UnfinishedSavesTest() override {
        useUnfinishedSaves(nullptr);
        removeQuietly(box_);
    }

    // A run in a child process that does `work` and then dies at once, as
    // in a crash: no destructor, no clean-up.
    void crashedRun(const std::function<void()>& work) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            useUnfinishedSaves(UnfinishedSaves::start(journals_));
            work();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::vector<std::string> entries(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path box_;
    fs::path music_ = box_ / "Music";
    fs::path journals_;
};

TEST_F(UnfinishedSavesTest, TheNextStartRemovesWhatACrashedRunLeftAndNothingElse) {
    const fs::path left = hiddenSibling(music_ / "Take.wav", "export");
    const fs::path put = hiddenSibling(music_ / "Done.wav", "export");
    const fs::path retaken = hiddenSibling(music_ / "Other.wav", "download");
    crashedRun([&] {
        for (const auto& sibling : {left, put, retaken}) {
            (void)writePrivateFile(sibling, "partial");
            rememberHiddenSibling(sibling);
        }
        // One save finished before the crash.
        (void)createUserFile({music_ / "Lyrics.lrc", ReplaceExisting::No}, "[00:00]", "", ".lrc");
        ::rename(put.c_str(), (music_ / "Done.wav").c_str());
        forgetHiddenSibling(put);
    });
    // Since the crash, the user moved one away and another file took its
    // name; and one of the user's own looks like ours.
    fs::rename(retaken, box_ / "moved away.mp3");
    ASSERT_TRUE(writePrivateFile(retaken, "not the one recorded"));
    ASSERT_TRUE(writePrivateFile(music_ / ".lirano-mine", "the user's"));
    ASSERT_EQ(entries(journals_).size(), 1u) << "the crashed run's journal stayed";

    auto next = UnfinishedSaves::start(journals_);
    std::vector<std::string> kept{".lirano-mine", retaken.filename().string(), "Done.wav", "Lyrics.lrc"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entries(music_), kept);
    EXPECT_EQ(readWholeFile(music_ / "Done.wav"), "partial");
    EXPECT_EQ(entries(journals_), std::vector<std::string>{}) << "the ended run's journal went with its leftovers";
}

TEST_F(UnfinishedSavesTest, ALiveRunsSiblingsAreLeftAloneUntilItEnds) {
    auto live = UnfinishedSaves::start(journals_);
    EXPECT_FALSE(fs::exists(journals_)) << "a run that saves nothing leaves no trace";
    const fs::path sibling = hiddenSibling(music_ / "Take.wav", "export");
    ASSERT_TRUE(writePrivateFile(sibling, "under way"));
    EXPECT_TRUE(live->remember(sibling));
    EXPECT_EQ(UnfinishedSaves::removeLeftovers(journals_), 0u);
    EXPECT_EQ(readWholeFile(sibling), "under way");
    const fs::path done = hiddenSibling(music_ / "Done.wav", "export");
    ASSERT_TRUE(writePrivateFile(done, "finished"));
    EXPECT_TRUE(live->remember(done));
    ::rename(done.c_str(), (music_ / "Done.wav").c_str());
    live->forget(done);
    live.reset();  // the run ends in order, with one save still under way
    EXPECT_EQ(entries(music_), std::vector<std::string>{"Done.wav"}) << "what was cut off by the end went with it";
    EXPECT_FALSE(fs::exists(journals_)) << "the journal and its folder went at the end";
    EXPECT_TRUE(fs::exists(journals_.parent_path())) << "a folder that was there before stays";
}

TEST_F(UnfinishedSavesTest, TheSaveOperationsRecordTheirSiblingsWhileTheyExist) {
    // A save cut short at any point leaves only siblings the journal names:
    // seen here by a crash right after each operation, which left nothing.
    const fs::path staging = box_ / "export.data";
    crashedRun([&] {
        (void)writePrivateFile(staging, "export bytes");
        (void)saveUserFileFrom(staging, 12, {music_ / "Take.wav", ReplaceExisting::No}, "export");
        (void)createUserFile({music_ / "Take.lrc", ReplaceExisting::No}, "lyrics", "", ".lrc");
        const fs::path staged = hiddenSibling(music_ / "Song.mp3", "download");
        (void)writePrivateFile(staged, "song");
        rememberHiddenSibling(staged);
        (void)placeUserFile(staged, {music_ / "Song.mp3", ReplaceExisting::No});
        const fs::path cut = hiddenSibling(music_ / "Cut.mp3", "download");
        (void)writePrivateFile(cut, "cut short");
        rememberHiddenSibling(cut);
    });
    EXPECT_EQ(UnfinishedSaves::removeLeftovers(journals_), 1u);
    EXPECT_EQ(entries(music_), (std::vector<std::string>{"Song.mp3", "Take.lrc", "Take.wav"}));
    EXPECT_EQ(entries(journals_), std::vector<std::string>{});
}

}  // namespace
}  // namespace lirano
