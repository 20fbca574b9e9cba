#include <gtest/gtest.h>

#include <filesystem>

#include "support/BackgroundSync.h"
#include "support/Files.h"
#include "ThreadCount.h"

namespace lirano {
namespace {

using testing::threadsOfThisProcess;
using testing::threadsOnceDownTo;

namespace fs = std::filesystem;

class BackgroundSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = *createPrivateWorkFolder(temporaryDirectory(), "sync-test");
        file = folder / "staged";
        ASSERT_TRUE(writeFileAtomically(file, std::string(4096, 'x')));
    }
    void TearDown() override { removeQuietly(folder); }
    fs::path folder;
    fs::path file;
};

// A flush is due once per `step` bytes written, whatever the sizes of the
// writes; no thread exists before the first one is due.
TEST_F(BackgroundSyncTest, FlushesOncePerStepWritten) {
    struct Case {
        const char* label;
        std::vector<std::int64_t> writes;
        int flushes;
    };
    const Case cases[] = {
        {"less than a step", {100, 200, 323}, 0},
        {"exactly a step", {1000, 24}, 1},
        {"a step in one write", {1024}, 1},
        {"three steps one by one", {1024, 1024, 1024}, 3},
        {"nothing and less", {0, -5, 1023}, 0},
    };
    for (const auto& c : cases) {
        const auto before = threadsOfThisProcess();
        BackgroundSync sync(file, 1024);
        for (const auto bytes : c.writes) {
            sync.wrote(bytes);
            // Settling after each write keeps every flush apart here.
            sync.settle();
        }
        EXPECT_EQ(sync.flushes(), c.flushes) << c.label;
        EXPECT_EQ(sync.threadRunning(), c.flushes > 0) << c.label;
        sync.stop();
        EXPECT_FALSE(sync.threadRunning()) << c.label;
        EXPECT_EQ(threadsOnceDownTo(before), before) << c.label;
    }
}

// Steps written while a flush runs fold into the one after it: the writer
// never queues up flushes, and after stop() no thread is left, whatever it was doing.
TEST_F(BackgroundSyncTest, WritesDuringAFlushShareTheNextOneAndStopEndsTheThread) {
    const auto before = threadsOfThisProcess();
    {
        BackgroundSync sync(file, 1);
        for (int i = 0; i < 200; ++i)
            sync.wrote(1);
        sync.settle();
        EXPECT_GE(sync.flushes(), 1);
        EXPECT_LE(sync.flushes(), 200);
        sync.wrote(1);
        sync.stop();
        EXPECT_FALSE(sync.threadRunning());
        sync.wrote(5);
        EXPECT_FALSE(sync.threadRunning()) << "nothing starts again after stop()";
    }
    EXPECT_EQ(threadsOnceDownTo(before), before);
}

// A file that went away (or never was) costs nothing but the early flushes.
TEST_F(BackgroundSyncTest, AMissingFileOnlyMeansNoEarlyFlush) {
    const auto before = threadsOfThisProcess();
    BackgroundSync sync(folder / "missing", 1);
    sync.wrote(10);
    sync.settle();
    EXPECT_EQ(sync.flushes(), 0);
    sync.wrote(10);
    sync.stop();
    EXPECT_EQ(threadsOnceDownTo(before), before);
}

// The first failure is kept whatever the flushes after it say.
TEST_F(BackgroundSyncTest, KeepsTheFirstFlushError) {
    int calls = 0;
    BackgroundSync sync(file, 1, [&calls](int) {
        errno = ++calls == 1 ? ENOSPC : EIO;
        return calls <= 2 ? -1 : 0;
    });
    EXPECT_EQ(sync.flushError(), std::nullopt);
    for (int i = 0; i < 3; ++i) {
        sync.wrote(1);
        sync.settle();
    }
    EXPECT_EQ(sync.flushes(), 3);
    EXPECT_EQ(sync.flushError(), ENOSPC);
}

}  // namespace
}  // namespace lirano
