/*
 * Checks how the first argument after the program path picks what the program does: the swap mode,
 * printing help or version, or the normal mode. The normal mode is a callback returning 77, a
 * status that cannot be confused with the 0, 1 and 2 the entry point gives by itself. The argument
 * vectors are built as a C main receives them, with pointers into strings that stay alive during
 * the call. The last test creates a MusicApplication on the fake platform and checks the state it
 * has before anything is launched.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "FakePlatform.h"
#include "app/EntryPoint.h"
#include "app/MusicApplication.h"

namespace lirano {
namespace {

TEST(EntryPoint, OnlyTheExactFirstArgumentSelectsTheSwapMode) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // including the program path
        // True when the callback is expected to run and its status to come back unchanged.
        bool normal;
    };
    // No case puts the exact word first and follows it with two paths, so no swap is attempted on
    // disk.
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
        std::vector<char*> argv;
        for (const auto& argument : c.argv)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // The closing null is not counted in argc, which is taken from c.argv.
        argv.push_back(nullptr);

        // An optional tells a callback that never ran from one that ran with an empty list, as it
        // does for "no arguments".
        std::optional<std::vector<std::string>> received;
        const int status = runEntryPoint(static_cast<int>(c.argv.size()), argv.data(), [&](const auto& arguments) {
            received = arguments;
            return 77;
        });
        if (c.normal) {
            ASSERT_TRUE(received) << c.name;
            // The program path is dropped and the rest arrives in the same order, including a swap
            // word that is not first.
            EXPECT_EQ(*received, std::vector<std::string>(c.argv.begin() + 1, c.argv.end())) << c.name;
            EXPECT_EQ(status, 77) << c.name;
        } else {
            EXPECT_FALSE(received) << c.name << ": the normal mode must not start";
            EXPECT_EQ(status, 2) << c.name << ": refused by the swap mode";
        }
    }
}

// argv with a terminating null, as the system hands it over.
struct RawArguments {
    // The parameter hides the member of the same name and has been moved from, so the body must go
    // through this->list. The pointers are taken after the move and point into the member's
    // strings; a copy of this object would still point into the original's.
    explicit RawArguments(std::vector<std::string> list) : list(std::move(list)) {
        for (auto& argument : this->list)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(list.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> list;
    std::vector<char*> pointers;
};

TEST(EntryPoint, HelpAndVersionPrintAndEndWithoutTheNormalMode) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string printed;  // empty: the normal mode runs
    };
    // The first argument alone decides: help followed by the swap word prints the usage, and help
    // after another word reaches the normal mode.
    const Case cases[] = {
        {"help", {"lirano-music", "--help"}, usageText()},
        {"version", {"lirano-music", "--version"}, versionText()},
        {"help with more arguments", {"lirano-music", "--help", "--swap-application-update", "/a", "/b"}, usageText()},
        {"version before help", {"lirano-music", "--version", "--help"}, versionText()},
        {"help in second position", {"lirano-music", "--run", "--help"}, ""},
        {"help with a value attached", {"lirano-music", "--help=all"}, ""},
        {"short form", {"lirano-music", "-h"}, ""},
        {"version in another case", {"lirano-music", "--Version"}, ""},
    };
    for (const auto& c : cases) {
        RawArguments raw(c.argv);
        std::ostringstream out;
        bool normal = false;
        const int status = runEntryPoint(raw.argc(), raw.argv(), [&](const auto&) {
            normal = true;
            return 77;
        }, out);
        if (c.printed.empty()) {
            EXPECT_TRUE(normal) << c.name;
            EXPECT_EQ(status, 77) << c.name;
            // The entry point writes nothing of its own before handing over to the normal mode.
            EXPECT_EQ(out.str(), "") << c.name;
        } else {
            EXPECT_FALSE(normal) << c.name << ": the normal mode must not start";
            EXPECT_EQ(status, 0) << c.name;
            EXPECT_EQ(out.str(), c.printed) << c.name;
        }
    }
}

TEST(EntryPoint, TheUsageNamesEveryModeAndTheVersionTheProduct) {
    const auto usage = usageText();
    // The two leading spaces in the last two entries keep them from matching the line
    // "lirano-music --help | --version", where a single space comes before the option.
    for (const char* line : {"Usage: lirano-music\n", "lirano-music --swap-application-update INSTALLED STAGED\n",
                             "lirano-music --help | --version\n", "  --help ", "  --version "})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    // regex_match needs the whole text to fit, final newline included: "Lirano Music 1.0.0\n"
    // passes, while "Lirano Music 1.0\n" does not.
    EXPECT_TRUE(std::regex_match(versionText(), std::regex("Lirano Music( Overseas)? [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << versionText();
}

TEST(EntryPoint, AnUnwritableOutputFailsTheHelp) {
    RawArguments raw({"lirano-music", "--help"});
    std::ostringstream out;
    // With badbit set nothing can be written to the stream, so the help has to end with 1 instead
    // of reporting success.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(runEntryPoint(raw.argc(), raw.argv(), [](const auto&) { return 77; }, out), 1);
}

TEST(EntryPoint, EmptyRawArgumentListGivesNoArguments) {
    // With a count of zero there is not even a program path to skip, and the null pointer must not
    // be read.
    EXPECT_TRUE(updateArgumentsFrom(0, nullptr).empty());
    char program[] = "lirano-music";
    char* argv[] = {program, nullptr};
    EXPECT_TRUE(updateArgumentsFrom(1, argv).empty());
}

TEST(MusicApplicationState, StartsIdleWithNothingConnected) {
    testing::FakePlatform fake;
    // Read before the application exists; the three start times below must equal it.
    const auto created = fake.mainQueue.now();
    auto app = std::make_shared<MusicApplication>(fake.platform());

    EXPECT_EQ(phaseText(app->quit->quitPhase), "idle");
    EXPECT_EQ(app->quit->quitGeneration, 0);
    for (bool flag : {app->recovery->startupHandedOff, app->serviceRun->runtimePreparing, app->uninstall->uninstalling, app->uninstall->uninstallCompleted,
                      app->quit->quitting, app->quit->quitFinished, app->connection->lifecycleAttached, app->connection->workspaceReady,
                      app->connection->workspaceLoaded, app->connection->navigationFailed})
        EXPECT_FALSE(flag);
    EXPECT_FALSE(app->connection->origin);
    EXPECT_FALSE(app->serviceRun->runtimeNode);
    EXPECT_FALSE(app->connection->serviceInstance);
    EXPECT_FALSE(app->connection->serviceVersion);
    EXPECT_FALSE(app->uninstall->uninstallLog);
    EXPECT_TRUE(app->serviceRun->workers.empty());
    EXPECT_TRUE(app->exportSave->exports.empty());
    EXPECT_TRUE(app->downloads->mp4Progress.empty());
    EXPECT_TRUE(app->downloads->lyricDownloads.empty());
    EXPECT_TRUE(app->uninstall->uninstallLatest.is_object() && app->uninstall->uninstallLatest.empty());
    EXPECT_EQ(app->uninstall->uninstallStartedAt, created);
    EXPECT_EQ(app->quit->quitStartedAt, created);
    EXPECT_EQ(app->quit->quitCleanupStartedAt, created);
    // The installer exists from the start, unlike the recorder checked next.
    EXPECT_NE(app->serviceRun->runtimeInstaller, nullptr);
    EXPECT_EQ(app->voice->voiceRecorder, nullptr) << "the recorder is created on first use";
    EXPECT_EQ(app->window, nullptr);
    EXPECT_EQ(app->browser, nullptr);
    EXPECT_EQ(app->launchView, nullptr);
    EXPECT_EQ(app->serviceRun->connectionWorker, nullptr);
    EXPECT_TRUE(fake.fakeProcesses.created.empty()) << "creating the object starts no process";
    EXPECT_EQ(app->interfaceCopy.locale(), "zh-CN");
}

}  // namespace
}  // namespace lirano
