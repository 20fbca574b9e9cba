/*
 * Checks how a program start is routed and what a new application object holds before anything
 * runs. The routing cases hand a raw argument array to runEntryPoint with a callback in place of
 * the normal mode, so either the callback's status comes back or the swap mode answers without
 * calling it. The last test builds MusicApplication on a fake platform and compares its state with
 * the idle values.
 */
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "app/EntryPoint.h"
#include "app/MusicApplication.h"

namespace lirano {
namespace {

TEST(EntryPoint, OnlyTheExactFirstArgumentSelectsTheSwapMode) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // including the program path
        // True when the callback must run and receive everything after the program path. False
        // when the swap mode must take the start and refuse it.
        bool normal;
    };
    const Case cases[] = {
        {"no arguments", {"lirano-music"}, true},
        {"swap word alone", {"lirano-music", "--swap-application-update"}, false},
        {"swap word with a wrong path count", {"lirano-music", "--swap-application-update", "/nowhere/Lirano Music.app"}, false},
        {"swap word in second position", {"lirano-music", "--run", "--swap-application-update", "/a", "/b"}, true},
        {"unknown arguments", {"lirano-music", "--verbose", "-psn_0_12345"}, true},
        {"swap word in another case", {"lirano-music", "--SWAP-application-update", "/a", "/b"}, true},
        {"swap word with a value attached", {"lirano-music", "--swap-application-update=/a", "/b"}, true},
    };
    for (const auto& c : cases) {
        // The pointers borrow from the strings in c.argv, which outlive the call.
        std::vector<char*> argv;
        for (const auto& argument : c.argv)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // A C argument array ends with a null pointer that argc does not count: two arguments give
        // argc 2 and three pointers.
        argv.push_back(nullptr);

        // An optional tells "never called" from "called with an empty list", which is what the
        // first case expects.
        std::optional<std::vector<std::string>> received;
        const int status = runEntryPoint(static_cast<int>(c.argv.size()), argv.data(), [&](const auto& arguments) {
            received = arguments;
            // 77 differs from the 2 expected of the swap mode, so the status alone shows which
            // side answered.
            return 77;
        });
        if (c.normal) {
            ASSERT_TRUE(received) << c.name;
            EXPECT_EQ(*received, std::vector<std::string>(c.argv.begin() + 1, c.argv.end())) << c.name;
            EXPECT_EQ(status, 77) << c.name;
        } else {
            EXPECT_FALSE(received) << c.name << ": the normal mode must not start";
            EXPECT_EQ(status, 2) << c.name << ": refused by the swap mode";
        }
    }
}

TEST(EntryPoint, EmptyRawArgumentListGivesNoArguments) {
    // With a count of zero there is not even a program path to skip, and the array may be null.
    EXPECT_TRUE(updateArgumentsFrom(0, nullptr).empty());
    char program[] = "lirano-music";
    char* argv[] = {program, nullptr};
    EXPECT_TRUE(updateArgumentsFrom(1, argv).empty());
}

TEST(MusicApplicationState, StartsIdleWithNothingConnected) {
    testing::FakePlatform fake;
    // The three start times below must equal this moment, so nothing may move the fake clock
    // between here and the construction.
    const auto created = fake.mainQueue.now();
    auto app = std::make_shared<MusicApplication>(fake.platform());

    EXPECT_EQ(app->quitPhase, "idle");
    EXPECT_EQ(app->quitGeneration, 0);
    for (bool flag : {app->startupHandedOff, app->runtimePreparing, app->uninstalling, app->uninstallCompleted,
                      app->quitting, app->quitFinished, app->lifecycleAttached, app->workspaceReady,
                      app->workspaceLoaded, app->navigationFailed})
        EXPECT_FALSE(flag);
    EXPECT_FALSE(app->origin);
    EXPECT_FALSE(app->runtimeNode);
    EXPECT_FALSE(app->serviceInstance);
    EXPECT_FALSE(app->serviceVersion);
    EXPECT_FALSE(app->uninstallLog);
    EXPECT_TRUE(app->workers.empty());
    EXPECT_TRUE(app->exports.empty());
    EXPECT_TRUE(app->mp4Progress.empty());
    EXPECT_TRUE(app->lyricDownloads.empty());
    // Being empty is not enough, as a null JSON value also counts as empty. It has to be an object
    // from the start.
    EXPECT_TRUE(app->uninstallLatest.is_object() && app->uninstallLatest.empty());
    EXPECT_EQ(app->uninstallStartedAt, created);
    EXPECT_EQ(app->quitStartedAt, created);
    EXPECT_EQ(app->quitCleanupStartedAt, created);
    EXPECT_NE(app->runtimeInstaller, nullptr);
    EXPECT_EQ(app->voiceRecorder, nullptr) << "the recorder is created on first use";
    EXPECT_EQ(app->window, nullptr);
    EXPECT_EQ(app->browser, nullptr);
    EXPECT_EQ(app->launchView, nullptr);
    EXPECT_EQ(app->connectionWorker, nullptr);
    EXPECT_TRUE(fake.fakeProcesses.created.empty()) << "creating the object starts no process";
    EXPECT_EQ(app->interfaceCopy.locale(), "zh-CN");
}

}  // namespace
}  // namespace lirano
