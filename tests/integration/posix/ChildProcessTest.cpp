/*
 * Runs real /bin/sh children through PosixProcessLauncher and checks what comes back to the
 * caller: output text, end status and launch result. A test builds a ProcessSpec with shell,
 * passes it through attach so that the handlers fill an Outcome, launches it and blocks in
 * waitForEnd until a status arrives. The handlers run on another thread while the test waits, so
 * they share the Outcome's mutex and condition variable. Tests declare the Outcome before the
 * process, which keeps it alive longer than the local handle to the child.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/posix/PosixProcessLauncher.h"
#include "support/Files.h"

namespace lirano {
namespace {

// Collects what a child wrote and how it ended, from the monitor thread.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::string out, err;
    bool outEnded = false, errEnded = false;
    std::optional<int> status;

    // The handlers capture this, so the Outcome must keep its address and outlive their last call.
    ProcessSpec attach(ProcessSpec spec) {
        spec.onStandardOutput = [this](std::string_view chunk) {
            std::lock_guard lock(mutex);
            // An empty chunk marks the end of the stream; it sets the flag and adds no text.
            if (chunk.empty()) outEnded = true; else out.append(chunk);
            changed.notify_all();
        };
        spec.onStandardError = [this](std::string_view chunk) {
            std::lock_guard lock(mutex);
            if (chunk.empty()) errEnded = true; else err.append(chunk);
            changed.notify_all();
        };
        spec.onTermination = [this](int s) {
            std::lock_guard lock(mutex);
            status = s;
            changed.notify_all();
        };
        return spec;
    }
    bool waitForEnd(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        // The predicate is checked before the first sleep, so a child that ended before this call
        // is still noticed. False means the limit passed without a status.
        return changed.wait_for(lock, limit, [&] { return status.has_value(); });
    }
};

ProcessSpec shell(const std::string& script) {
    ProcessSpec spec;
    spec.executable = "/bin/sh";
    spec.arguments = {"-c", script};
    spec.standardOutput = OutputTarget::pipe();
    spec.standardError = OutputTarget::pipe();
    return spec;
}

TEST(ChildProcess, PassesTheExactArgumentVectorAndOnlyTheGivenEnvironment) {
    PosixProcessLauncher launcher;
    Outcome outcome;
    ProcessSpec spec = shell("printf '%s|' \"$0\" \"$@\"; env | sort");
    // With sh -c the word after the script becomes $0, so zero is missing from "$@" and from the
    // output. printf repeats its format for each argument, which turns the empty one into the
    // double bar of a b||--quit|. The grep removes variables that the shell may set by itself.
    spec.arguments = {"-c", "printf '%s|' \"$@\"; echo; env | grep -v '^PWD=\\|^SHLVL=\\|^_=' | sort", "zero", "a b", "", "--quit"};
    spec.environment = std::map<std::string, std::string>{{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}};
    auto process = launcher.create(outcome.attach(spec));
    ASSERT_TRUE(process->launch());
    ASSERT_TRUE(outcome.waitForEnd());
    EXPECT_EQ(outcome.out, "a b||--quit|\nONLY=this\nPATH=/usr/bin:/bin\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.outEnded);
    EXPECT_FALSE(process->running());
}

TEST(ChildProcess, ReportsExitCodesAndSignalsAndKeepsStreamsApart) {
    struct Case { const char* script; int status; const char* out; const char* err; };
    // A death by signal is expected as 128 plus the signal number, so kill -9 gives 137, while
    // exit 3 stays 3.
    const Case cases[] = {
        {"echo hi; echo oops >&2; exit 3", 3, "hi\n", "oops\n"},
        {"exit 0", 0, "", ""},
        {"kill -9 $$", 128 + 9, "", ""},
    };
    PosixProcessLauncher launcher;
    for (const auto& c : cases) {
        Outcome outcome;
        auto process = launcher.create(outcome.attach(shell(c.script)));
        ASSERT_TRUE(process->launch());
        ASSERT_TRUE(outcome.waitForEnd()) << c.script;
        EXPECT_EQ(outcome.status, c.status) << c.script;
        EXPECT_EQ(process->terminationStatus(), c.status) << c.script;
        EXPECT_EQ(outcome.out, c.out) << c.script;
        EXPECT_EQ(outcome.err, c.err) << c.script;
    }
}

TEST(ChildProcess, TerminateSendsSigtermToARunningChild) {
    PosixProcessLauncher launcher;
    Outcome outcome;
    // exec puts sleep in the shell's place, so the signal goes to the long-running program itself
    // and not to a shell waiting for it.
    auto process = launcher.create(outcome.attach(shell("echo started; exec sleep 30")));
    ASSERT_TRUE(process->launch());
    {
        std::unique_lock lock(outcome.mutex);
        outcome.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !outcome.out.empty(); });
    }
    EXPECT_TRUE(process->running());
    EXPECT_GT(process->processIdentifier(), 0);
    process->terminate();
    ASSERT_TRUE(outcome.waitForEnd());
    EXPECT_EQ(outcome.status, 128 + 15);
}

TEST(ChildProcess, ReportsTheEndEvenWhileAGrandchildHoldsThePipe) {
    PosixProcessLauncher launcher;
    Outcome outcome;
    auto process = launcher.create(outcome.attach(shell("sleep 5 & echo parent-done; exit 4")));
    ASSERT_TRUE(process->launch());
    // The background sleep inherits the pipe and holds it open for about 5 seconds. A report that
    // waited for the end of the stream would miss this 3 second limit.
    ASSERT_TRUE(outcome.waitForEnd(std::chrono::seconds(3)));
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.out, "parent-done\n");
}

TEST(ChildProcess, WritesOutputToAFileOrDiscardsIt) {
    const auto folder = createPrivateWorkFolder(temporaryDirectory(), "process-test");
    ASSERT_TRUE(folder);
    const auto log = *folder / "operation.log";
    // The line already in the file shows later that the child's output was appended and did not
    // replace it.
    ASSERT_TRUE(writePrivateFile(log, "first\n"));
    PosixProcessLauncher launcher;
    Outcome outcome;
    ProcessSpec spec = shell("echo appended; echo hidden >&2");
    spec.standardOutput = OutputTarget::toFile(log);
    spec.standardError = OutputTarget::null();
    auto process = launcher.create(outcome.attach(spec));
    ASSERT_TRUE(process->launch());
    ASSERT_TRUE(outcome.waitForEnd());
    EXPECT_EQ(readWholeFile(log), "first\nappended\n");
    EXPECT_EQ(outcome.err, "");
    removeQuietly(*folder);
}

TEST(ChildProcess, AMissingExecutableFailsToLaunchAndRunsNoHandler) {
    PosixProcessLauncher launcher;
    Outcome outcome;
    ProcessSpec spec = shell("true");
    spec.executable = "/nonexistent/node";
    auto process = launcher.create(outcome.attach(spec));
    auto launched = process->launch();
    ASSERT_FALSE(launched);
    EXPECT_FALSE(process->running());
    // Spends the full second, since no handler may run and nothing wakes the wait early.
    EXPECT_FALSE(outcome.waitForEnd(std::chrono::seconds(1)));
    process->terminate();  // harmless after a failed launch
}

}  // namespace
}  // namespace lirano
