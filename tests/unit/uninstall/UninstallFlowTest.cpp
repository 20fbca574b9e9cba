/*
 * Drives an uninstall through the application object, from the confirmation body to the final
 * alert, and checks what is left on disk. An attempt starts one fake child process whose log is
 * both the progress feed and the verdict. After its exit, the main queue judges the report, the
 * background queue removes the cache and bundle, and the main queue shows the result. Tests step
 * those queues by hand, so they can look at the state between two steps. Tables of cases rebuild
 * the fixture for each row, because an attempt changes flags, files and alerts.
 */
#include <functional>

#include "UninstallHarness.h"
#include "service/WorkerLaunch.h"

namespace lirano::testing {
namespace {

// The stage text shown before the log holds any progress line. The clock line is added below it,
// so comparisons have to append that part.
const char* const kStopping = "正在停止本机任务并释放模型…";

// Builds one progress message. The two counters feed the display's cleaned-up line, which is left
// out before any progress arrives and scales bytes by thousands: 2000 bytes appear as 2 KB.
Json progress(const std::string& phase, const std::string& message, long long bytes, long long files) {
    return Json{{"type", "uninstall_progress"}, {"phase", phase}, {"message", message}, {"removed_bytes", bytes}, {"removed_files", files}};
}

// Gives these tests their own suite name and gives the table lambdas a type through which they
// reach the harness members.
class UninstallFlow : public UninstallHarness {};

// A refusal must come before any side effect: no process, no work folder, no monitor. Code 1
// covers a bad request, a wrong state or an unsuitable build, while code 3 is kept for a missing
// runtime.
TEST_F(UninstallFlow, RefusedRequestsStartNothing) {
    struct Case {
        const char* name;
        // Breaks one precondition. It runs after fresh(), which would otherwise overwrite the
        // change with the harness defaults.
        std::function<void(UninstallFlow&)> state;
        Json body;
        int code;
    };
    // Starts from a body that is accepted elsewhere and adds one key, so the extra key alone
    // causes the refusal. The body must match its four keys exactly.
    Json fifth = uninstallBody(true, false);
    fifth["why"] = "x";
    // Each row departs from an acceptable setup in one respect. The lower-case row shows that the
    // typed word is compared case-sensitively, and the profile rows show that a missing, prototype
    // or store profile blocks the uninstall.
    const Case cases[] = {
        {"quitting", [](auto& t) { StateForTests::write(t.app->quit).quitting = true; }, uninstallBody(true, false), 1},
        {"already uninstalling", [](auto& t) { StateForTests::write(t.app->uninstall).uninstalling = true; }, uninstallBody(true, false), 1},
        {"a fifth key", [](auto&) {}, fifth, 1},
        {"lower-case confirmation", [](auto&) {}, Json{{"confirmed", true}, {"remove_models", false}, {"remove_personal_data", true}, {"delete_confirmation", "delete"}}, 1},
        {"prototype build", [](auto& t) { (void)writePrivateFile(t.resources / "desktop.json", R"({"channel":"website","prototype":true})"); }, uninstallBody(false, false), 1},
        {"store channel", [](auto& t) { (void)writePrivateFile(t.resources / "desktop.json", R"({"channel":"store"})"); }, uninstallBody(false, false), 1},
        {"no profile", [](auto& t) { std::filesystem::remove(t.resources / "desktop.json"); }, uninstallBody(false, false), 1},
        {"no resources folder", [](auto& t) { t.fake->system.resources.reset(); }, uninstallBody(false, false), 1},
        {"no verified runtime", [](auto& t) { StateForTests::write(t.app->serviceRun).runtimeNode.reset(); }, uninstallBody(false, false), 3},
    };
    for (const auto& c : cases) {
        // Rebuilds the application and its folder, so that a flag set or a profile deleted by the
        // previous row cannot cause this row's refusal.
        fresh();
        c.state(*this);
        const auto started = app->beginUninstall(c.body);
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().domain, "LiranoUninstall") << c.name;
        EXPECT_EQ(started.error().code, c.code) << c.name;
        // The shared wording belongs to code 1. For the missing runtime, only the domain and code
        // are fixed here.
        if (c.code == 1) {
            EXPECT_EQ(started.error().description, "请在已安装的 Mac 版本中确认卸载选项。") << c.name;
        }
        EXPECT_TRUE(fake->fakeProcesses.created.empty()) << c.name;
        EXPECT_TRUE(temporaryEntries("lirano-uninstall-").empty()) << c.name;  // no work folder left behind
        EXPECT_EQ(app->uninstall->uninstallMonitor, nullptr) << c.name;
    }
}

// Two separate guards are tested: the uninstalling flag, and the child process that is still
// running. Either one alone is enough to refuse.
TEST_F(UninstallFlow, ASecondConfirmationWhileTheProcessRunsIsRefused) {
    ASSERT_TRUE(app->beginUninstall(uninstallBody(false, false)));
    const auto again = app->beginUninstall(uninstallBody(false, false));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, 1);
    // Even with the flag cleared, a still-running process refuses a new attempt.
    StateForTests::write(app->uninstall).uninstalling = false;
    EXPECT_FALSE(app->beginUninstall(uninstallBody(false, false)));
    // Still one process after three calls, so neither refused call launched a second removal
    // against the same data.
    EXPECT_EQ(fake->fakeProcesses.created.size(), 1u);
}

// The recording has to be under way before the uninstall is accepted, otherwise there would be
// nothing to stop.
TEST_F(UninstallFlow, AnAcceptedUninstallStopsARunningCapture) {
    const auto recorder = capture.startRecording(*app, fake->mainQueue);
    ASSERT_TRUE(recorder) << "no capture was recording";
    ASSERT_TRUE(app->beginUninstall(uninstallBody(false, false)));
    EXPECT_TRUE(CaptureDevices::stops(*recorder, fake->mainQueue));
    // Exactly one stop: accepting the uninstall must not stop the same recorder twice.
    EXPECT_EQ(recorder->stops(), 1);
}

// Models are kept and personal data is removed here, so the arguments show the optional
// personal-data flags while no flag for models appears.
TEST_F(UninstallFlow, TheProcessGetsTheFlagsTheSixVariablesTheContainerAndTheLog) {
    ASSERT_TRUE(app->beginUninstall(uninstallBody(false, true)));
    const auto& spec = process()->spec();
    EXPECT_EQ(spec.executable, "/opt/node/bin/node");
    // The order matters because the whole vector is compared: script, resources folder, the fixed
    // flags, then the personal-data flag and its typed confirmation.
    EXPECT_EQ(spec.arguments, (std::vector<std::string>{(resources / "desktop-entry.mjs").string(), resources.string(),
                                                        "--remove-program", "--confirmed", "--remove-personal-data",
                                                        "--delete-confirmation", "DELETE"}));
    // The map is compared as a whole, so an extra variable fails the test. The harness also sets
    // NODE_OPTIONS to --inspect, and this proves that it is not handed to the removal process.
    EXPECT_EQ(spec.environment, (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                                     {"HOME", (folder / "home").string()},
                                                                     {"LIRANO_DESKTOP_CONTAINER", container.string()}}));
    // Exactly the container of the normal runs, so the removal acts on the data those runs keep.
    EXPECT_EQ(spec.environment->at("LIRANO_DESKTOP_CONTAINER"), serviceEnvironment(fake->system, "zh-CN").at("LIRANO_DESKTOP_CONTAINER"));
    // Error output is discarded and standard output goes to the file, so the log that is parsed
    // later holds standard output alone.
    EXPECT_EQ(spec.standardError.kind, OutputKind::Null);
    ASSERT_EQ(spec.standardOutput.kind, OutputKind::File);
    const auto log = spec.standardOutput.file;
    EXPECT_EQ(log.filename(), "operation.log");
    EXPECT_TRUE(log.parent_path().filename().string().starts_with("lirano-uninstall-"));
    EXPECT_EQ(log.parent_path().parent_path(), folder / "tmp");
    // Masking with perms::all drops the set-id and sticky bits before the comparison. The folder
    // must be 0700 and the log 0600, which keeps other users out of both.
    EXPECT_EQ(std::filesystem::status(log.parent_path()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The log already exists, empty, before the process writes, so the monitor can read it from
    // the first tick.
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    EXPECT_TRUE(app->uninstall->uninstalling);
    EXPECT_EQ(app->uninstall->uninstallLog, log);
    // The start time comes from the main queue's clock, which is what lets other tests set the
    // elapsed time with advance().
    EXPECT_EQ(app->uninstall->uninstallStartedAt, fake->mainQueue.now());
}

// A failed launch has to undo all that was prepared for it, because no process exit will follow to
// trigger the cleanup.
TEST_F(UninstallFlow, ALaunchFailureRemovesTheWorkFolderAndDismissesTheScreen) {
    // The hook gives the new fake process a failing launch result. Its description must reach the
    // caller unchanged, as no generic text replaces it.
    fake->fakeProcesses.configure = [](FakeChildProcess& p) { p.launchResult = fail("NSPOSIXErrorDomain", 2, "no such runtime"); };
    const auto started = app->beginUninstall(uninstallBody(true, false));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().description, "no such runtime");
    EXPECT_FALSE(app->uninstall->uninstalling);
    EXPECT_EQ(app->uninstall->uninstallMonitor, nullptr);
    EXPECT_TRUE(app->launchView->hidden());
    EXPECT_TRUE(temporaryEntries("lirano-uninstall-").empty());
    fake->mainQueue.advance(Seconds(200));
    EXPECT_TRUE(app->launchView->hidden());  // neither the monitor nor a deadline refreshes the screen
    // A later attempt is accepted.
    fake->fakeProcesses.configure = nullptr;
    EXPECT_TRUE(app->beginUninstall(uninstallBody(true, false)));
}

// The process never exits in this test, so each change on the screen comes from the log or the
// clock.
TEST_F(UninstallFlow, TheScreenFollowsTheLogEverySecondWithAClock) {
    ASSERT_TRUE(app->beginUninstall(uninstallBody(true, false)));
    EXPECT_TRUE(app->launchView->uninstallStages());
    // With no progress line yet, the message has two parts instead of three: the stage text and a
    // clock at zero.
    EXPECT_EQ(app->launchView->message(), std::string(kStopping) + "\n已用时 0分0秒 · 请保持窗口打开");
    EXPECT_EQ(app->launchView->phase(), 0);

    // Both lines are present at the next tick and the later one wins: phase 1, with 1500000 bytes
    // shown as 1.5 MB. The 75 seconds that follow read as 1 minute 15.
    writeLog(line(progress("checking", "正在核对", 0, 0)) + line(progress("removing_models", "正在删除模型", 1500000, 42)));
    fake->mainQueue.advance(Seconds(75));
    EXPECT_EQ(app->launchView->message(), "正在删除模型\n已清理 1.5 MB · 42 个文件\n已用时 1分15秒 · 请保持窗口打开");
    EXPECT_EQ(app->launchView->phase(), 1);

    // Other types and a cut last line leave the display where it was.
    writeLog(line(Json{{"type", "error"}, {"message", "x"}}) + "LIRANO_DESKTOP {\"type\":\"uninstall_progress\",\"phase\":\"fin");
    // The total is now 75 + 50 = 125 seconds, or 2 minutes 5. The clock moves on although the log
    // brought nothing usable, so the text and counters come from the last good progress line.
    fake->mainQueue.advance(Seconds(50));
    EXPECT_EQ(app->launchView->message(), "正在删除模型\n已清理 1.5 MB · 42 个文件\n已用时 2分5秒 · 请保持窗口打开");

    // The deadline refreshes once more and never stops the process.
    fake->mainQueue.advance(Seconds(180));
    // At 75 + 50 + 180 = 305 seconds, the attempt is still open. Ending a removal halfway could
    // leave the data partly deleted, so time alone must not change the flag.
    EXPECT_TRUE(app->uninstall->uninstalling);
    EXPECT_EQ(process()->terminateRequests + process()->killRequests, 0);
    EXPECT_EQ(app->launchView->message(), "正在删除模型\n已清理 1.5 MB · 42 个文件\n已用时 5分5秒 · 请保持窗口打开");
}

// Follows one complete run in small steps, with models and personal data both removed, to check
// what has happened after each queue has run.
TEST_F(UninstallFlow, ASuccessfulRunRemovesCacheTrashesTheBundleAndWritesTheReceipt) {
    ASSERT_TRUE(app->beginUninstall(uninstallBody(true, true)));
    // Taken before the exit, because finishing removes the folder and clears the stored log path.
    const auto work = logOf(*process()).parent_path();
    fake->mainQueue.advance(Seconds(12.5));
    // A line without the message prefix is skipped. The progress line supplies the counters that
    // stay on the screen, and the report after it decides the outcome.
    writeLog("noise\n" + line(progress("removing_personal_data", "正在删除作品", 2000, 3)) + line(report(false, false)));
    // Called directly instead of through endProcess(), which would drain both queues and leave no
    // chance to look at the finishing stage.
    process()->exit(0);
    EXPECT_FALSE(std::filesystem::exists(work));  // the log goes with its folder
    fake->mainQueue.runUntilIdle();

    // Finishing: the display keeps its counters and shows the last stage, even when the monitor fires.
    EXPECT_FALSE(app->uninstall->uninstallLog);
    fake->mainQueue.advance(Seconds(1));
    // The monitor tick must not put the display back to the phase in the log, which can no longer
    // be read. The clock is at 12.5 + 1 = 13.5 seconds and drops the fraction, so it shows 13.
    EXPECT_EQ(app->launchView->phase(), 2);
    EXPECT_EQ(app->launchView->message(),
              "正在清理独立运行组件缓存并移除应用图标…\n已清理 2 KB · 3 个文件\n已用时 0分13秒 · 请保持窗口打开");
    // One queued job holds the slow file work. Until it runs, the bundle must still be in place.
    ASSERT_EQ(fake->backgroundQueue.pending(), 1u);
    EXPECT_TRUE(std::filesystem::exists(bundle));  // nothing moves on the main thread

    // The background queue does the removal and posts its result back, so the main queue has to
    // run again before the alert appears.
    fake->backgroundQueue.runAll();
    fake->mainQueue.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(runtimeRoot));
    EXPECT_FALSE(std::filesystem::exists(bundle));
    // The profile is found inside the Trash, which proves that the bundle was moved with its
    // contents and not deleted.
    EXPECT_TRUE(std::filesystem::exists(folder / "Trash" / "Lirano Music.app" / "Contents" / "Resources" / "desktop.json"));

    const auto receipts = temporaryEntries("lirano-native-uninstall-");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].extension(), ".json");
    // The receipt stays behind in the temporary directory after the program is gone, so it must be
    // readable and writable by the owner alone.
    EXPECT_EQ(std::filesystem::status(receipts[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto text = *readWholeFile(receipts[0]);
    const auto receipt = *parseJsonObject(text);
    // Serializing the parsed object again must give the same bytes, which catches stray whitespace
    // or a different key order.
    EXPECT_EQ(text, compactJson(receipt));  // compact, keys in sorted order
    EXPECT_EQ(receipt["schema"], "music.native-uninstall/v1");
    EXPECT_EQ(receipt["status"], "uninstalled");
    EXPECT_EQ(receipt["remove_models"], true);
    // This field is the reverse of the request: personal data was asked to be removed, so preserve
    // is false.
    EXPECT_EQ(receipt["preserve_personal_data"], false);
    EXPECT_EQ(receipt["runtime_cache_removed"], true);
    EXPECT_EQ(receipt["elapsed_ms"], 13500);  // started 12.5 s before the exit, finished 1 s after it

    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->spec.messageText, "卸载完成");
    EXPECT_EQ(lastAlert()->spec.informativeText,
              app->interfaceCopy.brand() + " 已移至废纸篓。已删除所有已下载模块、模型及其运行依赖和缓存。已删除个人作品、音色和备份。");
    EXPECT_EQ(lastAlert()->spec.buttons, std::vector<std::string>{"退出"});
    EXPECT_TRUE(app->uninstall->uninstallCompleted);
    EXPECT_EQ(app->uninstall->uninstallMonitor, nullptr);
    // Showing the alert does not quit by itself. Termination waits for the answer, so that the
    // user can read the result first.
    EXPECT_EQ(fake->workspace.terminations, 0);
    // While the final alert is up a termination request is granted at once.
    EXPECT_EQ(app->applicationShouldTerminate(), MusicApplication::TerminateReply::Now);
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn, {}});
    EXPECT_EQ(fake->workspace.terminations, 1);
    // The single button quits without opening the file manager, since the bundle is no longer
    // where it was.
    EXPECT_TRUE(fake->workspace.revealed.empty());
}

// The runtime cache follows the models choice: keeping models keeps the cache that they need. The
// bundle is still moved to the Trash, and the receipt and alert must agree on what stayed.
TEST_F(UninstallFlow, KeepingModelsLeavesTheRuntimeCacheAndSaysWhatWasKept) {
    ASSERT_TRUE(app->beginUninstall(uninstallBody(false, false)));
    writeLog(line(report(true, true)));
    endProcess(0);
    EXPECT_TRUE(std::filesystem::exists(runtimeRoot / "node-v22" / "bin" / "node"));
    const auto receipt = *parseJsonObject(*readWholeFile(temporaryEntries("lirano-native-uninstall-").at(0)));
    EXPECT_EQ(receipt["runtime_cache_removed"], false);
    EXPECT_EQ(receipt["preserve_personal_data"], true);
    EXPECT_EQ(lastAlert()->spec.informativeText,
              app->interfaceCopy.brand() + " 已移至废纸篓。已保留下载的模型和组件。已保留个人作品、音色和备份，重新安装后可继续使用。");
}

// Whatever goes wrong before the bundle is moved, the program has to stay installed, so that the
// user can try again from it.
TEST_F(UninstallFlow, EveryFailureRowKeepsTheBundle) {
    // Used when the process gave no error message of its own, including when it exited with zero
    // but its report did not match the request.
    const std::string generic = "本机清理尚未完成，应用未移至废纸篓。请稍后重试。";
    struct Case {
        const char* name;
        Json body;
        std::string log;
        // Exit status given to the process. Zero is necessary but not enough: several rows exit
        // with zero and still fail on their report.
        int status;
        // Optional change to the disk, made after fresh() and before the attempt begins.
        std::function<void(UninstallFlow&)> prepare;
        std::string text;
    };
    // The rows fall into three groups: a non-zero status, which outweighs even a good report; a
    // report that is missing, incomplete or at odds with the request; and a cache that cannot be
    // removed after a good report.
    const Case cases[] = {
        {"non-zero exit with an error line", uninstallBody(true, false),
         line(Json{{"type", "error"}, {"message", "模型目录正被使用。"}}), 1, nullptr, "模型目录正被使用。"},
        {"non-zero exit without any line", uninstallBody(true, false), "", 3, nullptr, generic},
        {"killed by a signal after a good report", uninstallBody(true, false), line(report(true, false)), 137, nullptr, generic},
        {"report keeps personal data although removal was asked", uninstallBody(false, true), line(report(true, true)), 0, nullptr, generic},
        {"report without models_preserved", uninstallBody(false, false),
         line(Json{{"type", "uninstalled"}, {"personal_data_preserved", true}}), 0, nullptr, generic},
        {"only the last of two reports counts", uninstallBody(true, false), line(report(true, false)) + line(report(true, true)), 0,
         nullptr, generic},
        {"a report from the default data folder while the user's data lives elsewhere", uninstallBody(true, true),
         line([&] {
             // Claims full removal but names another container than the one passed to the process.
             // Accepting it would tell the user that data was deleted while it still lies
             // elsewhere.
             Json r = report(false, false);
             r["container"] = (folder / "home" / ".local" / "share").string();
             return r;
         }()),
         0, nullptr, generic},
        {"a report that found no data root", uninstallBody(false, true),
         line([&] {
             // The removal flags match the request, yet no data root was found, so nothing shows
             // that the personal data was really deleted.
             Json r = report(false, true);
             r["data_root_found"] = false;
             return r;
         }()),
         0, nullptr, generic},
        {"partial and garbage lines only", uninstallBody(true, false),
         "LIRANO_DESKTOP {\"type\":\"uninstalled\",\"personal_data_preserved\":true,\"models_preserved\":fa\n"
         "LIRANO_DESKTOP [\"uninstalled\"]\n\xFF\xFE garbage\nLIRANO_DESKTOP {\"type\":\"uninstalled\"",
         0, nullptr, generic},
        {"runtime root is a symbolic link", uninstallBody(true, false), line(report(true, false)), 0,
         [](UninstallFlow& t) {
             // The file behind the link stands for data that is not the program's. Following the
             // link during removal would delete it.
             std::filesystem::create_directories(t.folder / "elsewhere");
             (void)writePrivateFile(t.folder / "elsewhere" / "keep.txt", "user data");
             // The harness made a real folder here, and a link cannot be created on a path that
             // already exists.
             std::filesystem::remove_all(t.runtimeRoot);
             std::filesystem::create_directory_symlink(t.folder / "elsewhere", t.runtimeRoot);
         },
         "独立运行组件缓存尚未删除，应用已保留，请核对后重试。"},
    };
    for (const auto& c : cases) {
        fresh();
        // Most rows pass nullptr, which makes an empty std::function. Calling an empty one would
        // throw.
        if (c.prepare)
            c.prepare(*this);
        ASSERT_TRUE(app->beginUninstall(c.body)) << c.name;
        writeLog(c.log);
        endProcess(c.status);
        ASSERT_TRUE(lastAlert()) << c.name;
        EXPECT_EQ(lastAlert()->spec.messageText, "卸载尚未完成") << c.name;
        EXPECT_EQ(lastAlert()->spec.informativeText, c.text) << c.name;
        EXPECT_EQ(lastAlert()->spec.buttons, std::vector<std::string>{"好"}) << c.name;
        // A failure is shown as a sheet, since the window lives on and the application keeps
        // running. The final alerts of a finished uninstall are application-modal.
        EXPECT_EQ(lastAlert()->spec.presentation, AlertPresentation::Sheet) << c.name;
        // Both flags must be down: uninstalling would block the next attempt, and
        // uninstallCompleted would claim a finished run.
        EXPECT_FALSE(app->uninstall->uninstalling) << c.name;
        EXPECT_FALSE(app->uninstall->uninstallCompleted) << c.name;
        EXPECT_TRUE(app->launchView->hidden()) << c.name;
        EXPECT_TRUE(std::filesystem::exists(bundle / "Contents" / "Resources" / "desktop.json")) << c.name;
        EXPECT_TRUE(fake->workspace.trashed.empty()) << c.name;
        EXPECT_TRUE(temporaryEntries("lirano-native-uninstall-").empty()) << c.name;
        // The work folder with its log goes on failure too, so repeated attempts do not pile up
        // folders.
        EXPECT_TRUE(temporaryEntries("lirano-uninstall-").empty()) << c.name;
        EXPECT_EQ(fake->workspace.terminations, 0) << c.name;
        // True for the last row alone. The link itself must survive, and so must the file that it
        // leads to.
        if (std::filesystem::is_symlink(runtimeRoot)) {
            EXPECT_EQ(readWholeFile(folder / "elsewhere" / "keep.txt"), "user data") << c.name;
        }
        // The monitor is gone, and a new attempt may start at once.
        fake->mainQueue.advance(Seconds(5));
        EXPECT_TRUE(app->launchView->hidden()) << c.name;
        EXPECT_TRUE(app->beginUninstall(c.body)) << c.name;
    }
}

// Cleanup succeeded and only the move failed, so this is reported as a partial success with its
// own status and not as a failure.
TEST_F(UninstallFlow, ABundleTheTrashRefusesLeavesAPendingReceiptAndTheFinderButton) {
    // With no Trash folder, the fake workspace refuses the bundle.
    fake->workspace.trashFolder.reset();
    ASSERT_TRUE(app->beginUninstall(uninstallBody(true, false)));
    writeLog(line(report(true, false)));
    endProcess(0);
    EXPECT_TRUE(std::filesystem::exists(bundle));
    // The cache is already gone although the bundle stayed, because it is removed before the move
    // is tried.
    EXPECT_FALSE(std::filesystem::exists(runtimeRoot));
    const auto receipt = *parseJsonObject(*readWholeFile(temporaryEntries("lirano-native-uninstall-").at(0)));
    EXPECT_EQ(receipt["status"], "application_icon_pending");
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->spec.messageText, "本机组件已卸载");
    EXPECT_EQ(lastAlert()->spec.informativeText,
              "应用图标尚未移至废纸篓。请在访达中将 " + app->interfaceCopy.brand() + " 移至废纸篓，资料按你选择的方式保留。");
    EXPECT_EQ(lastAlert()->spec.buttons, (std::vector<std::string>{"在访达中显示", "退出"}));
    // The first button does two things: it reveals the bundle for a manual move, then quits.
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn, {}});
    ASSERT_EQ(fake->workspace.revealed.size(), 1u);
    EXPECT_EQ(fake->workspace.revealed[0], std::vector<std::filesystem::path>{bundle});
    EXPECT_EQ(fake->workspace.terminations, 1);
}

// The second button of the same alert must quit without opening the file manager.
TEST_F(UninstallFlow, QuittingFromThePendingAlertRevealsNothing) {
    fake->workspace.trashFolder.reset();
    ASSERT_TRUE(app->beginUninstall(uninstallBody(false, false)));
    writeLog(line(report(true, true)));
    endProcess(0);
    // Button codes count up from the first, so adding one picks the quit button.
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn + 1, {}});
    EXPECT_TRUE(fake->workspace.revealed.empty());
    EXPECT_EQ(fake->workspace.terminations, 1);
}

// The receipt is a record, not a condition: failing to write it must not keep the user from the
// final alert.
TEST_F(UninstallFlow, AReceiptThatCannotBeWrittenStillEndsWithTheFinalAlert) {
    ASSERT_TRUE(app->beginUninstall(uninstallBody(false, false)));
    writeLog(line(report(true, true)));
    process()->exit(0);
    fake->mainQueue.runUntilIdle();
    // Placed after the judgement and before the background job, so the run has already been
    // accepted and the loss hits the receipt alone.
    std::filesystem::remove_all(folder / "tmp");  // the temporary directory vanished
    fake->backgroundQueue.runAll();
    fake->mainQueue.runUntilIdle();
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->spec.messageText, "卸载完成");
}

// Quitting now would leave the removal without anyone to finish it. A service failure is expected
// while its data is being removed, so it must not replace the uninstall screen.
TEST_F(UninstallFlow, WhileUninstallingQuitIsRefusedAndTheServiceIsIgnored) {
    ASSERT_TRUE(app->beginUninstall(uninstallBody(false, false)));
    EXPECT_EQ(app->applicationShouldTerminate(), MusicApplication::TerminateReply::Cancel);
    app->showError("本机服务已中断，原数据已保留。", RetryAvailable::No);
    EXPECT_FALSE(app->launchView->failed());
    EXPECT_TRUE(app->launchView->uninstallStages());
}

// The menu command starts no uninstall itself. It clicks the page's own button, so the
// confirmation is still given in the page's dialog.
TEST_F(UninstallFlow, TheMenuCommandOnlyAsksTheLoadedPageToOpenItsDialog) {
    struct Case {
        const char* name;
        std::function<void(MusicApplication&)> state;
        bool evaluated;
    };
    // The first row is the baseline, and the others each change one flag that must suppress the
    // script.
    const Case cases[] = {
        {"page loaded", [](auto&) {}, true},
        {"page not loaded yet", [](auto& a) { StateForTests::write(a.connection).workspaceLoaded = false; }, false},
        {"quitting", [](auto& a) { StateForTests::write(a.quit).quitting = true; }, false},
        {"uninstalling", [](auto& a) { StateForTests::write(a.uninstall).uninstalling = true; }, false},
    };
    for (const auto& c : cases) {
        fresh();
        // fresh() creates no web view, and the new application needs its own before the state is
        // changed.
        app->browser = fake->ui.createWebView(*app->window, WebViewConfiguration{});
        c.state(*app);
        app->showUninstall();
        const auto& evaluations = fake->ui.webView()->evaluations;
        ASSERT_EQ(evaluations.size(), c.evaluated ? 1u : 0u) << c.name;
        if (c.evaluated) {
            // The optional chaining makes the script do nothing when the page has no such element,
            // instead of raising an error.
            EXPECT_EQ(evaluations[0].script, "document.getElementById('uninstall-local')?.click()");
        }
    }
}

// Both rows send the same request and report. Ownership of the bundle alone decides whether it is
// moved, which status is written and what the alert tells the user to do.
TEST_F(UninstallFlow, ABundleTheUserOwnsGoesToTheTrashOneOfTheSystemStaysForThePackageManager) {
    struct Case {
        const char* name;
        bool systemOwned;
        const char* status;
        std::string title;
        std::string detail;
        std::vector<std::string> buttons;
    };
    // Written out instead of read from the interface copy, so a wrong brand there would make the
    // comparison fail.
    const std::string brand = "Lirano Music";
    const Case cases[] = {
        {"in a folder the user owns", false, "uninstalled", "卸载完成",
         brand + " 已移至废纸篓。已删除所有已下载模块、模型及其运行依赖和缓存。已删除个人作品、音色和备份。", {"退出"}},
        {"installed by a system package", true, "system_package", "本机资料已按你的选择清理",
         brand + " 由系统软件包安装，无法移至废纸篓。请用系统的软件包管理器卸载程序本身。\n\n"
                 "已删除所有已下载模块、模型及其运行依赖和缓存。\n已删除个人作品、音色和备份。",
         {"退出"}},
    };
    for (const auto& c : cases) {
        fresh();
        // Marks the bundle as belonging to the system for this row. The fresh platform of the
        // other row has no such mark.
        if (c.systemOwned)
            fake->workspace.systemItems = {bundle};
        ASSERT_TRUE(app->beginUninstall(uninstallBody(true, true))) << c.name;
        writeLog(line(report(false, false)));
        // The queues are run separately so that the finishing message can be read before the
        // background job replaces the screen with an alert.
        process()->exit(0);
        fake->mainQueue.runUntilIdle();
        // Compares the text up to the first line break, leaving out the clock below it. The system
        // variant must not promise to remove the application icon.
        EXPECT_EQ(app->launchView->message().substr(0, app->launchView->message().find('\n')),
                  c.systemOwned ? "正在清理独立运行组件缓存…" : "正在清理独立运行组件缓存并移除应用图标…")
            << c.name;
        fake->backgroundQueue.runAll();
        fake->mainQueue.runUntilIdle();

        // The user's own data goes either way; the runtime cache with the models.
        EXPECT_FALSE(std::filesystem::exists(runtimeRoot)) << c.name;
        // The two checks belong together: a system bundle stays on disk, and no move was recorded
        // for it.
        EXPECT_EQ(std::filesystem::exists(bundle), c.systemOwned) << c.name;
        EXPECT_EQ(fake->workspace.trashed.empty(), c.systemOwned) << c.name;  // never even tried
        const auto receipts = temporaryEntries("lirano-native-uninstall-");
        ASSERT_EQ(receipts.size(), 1u) << c.name;
        EXPECT_EQ(parseJsonObject(*readWholeFile(receipts[0]))->at("status"), c.status) << c.name;

        ASSERT_TRUE(lastAlert()) << c.name;
        EXPECT_EQ(fake->ui.alertsFake.shown.size(), 1u) << c.name;  // no failure alert before or after
        EXPECT_EQ(lastAlert()->spec.messageText, c.title) << c.name;
        EXPECT_EQ(lastAlert()->spec.informativeText, c.detail) << c.name;
        EXPECT_EQ(lastAlert()->spec.buttons, c.buttons) << c.name;
        EXPECT_EQ(lastAlert()->spec.presentation, AlertPresentation::ApplicationModal) << c.name;
        EXPECT_TRUE(app->uninstall->uninstallCompleted) << c.name;
        // One button in both rows, and it quits. A system bundle is not revealed, because moving
        // it by hand is not the way to remove it.
        fake->ui.alertsFake.respond({kAlertFirstButtonReturn, {}});
        EXPECT_TRUE(fake->workspace.revealed.empty()) << c.name;
        EXPECT_EQ(fake->workspace.terminations, 1) << c.name;
    }
}

// Checks that the stage text, title, details and button are all translated, with models and
// personal data kept.
TEST_F(UninstallFlow, ThePackageManagerAlertSpeaksTheInterfaceLanguage) {
    // The harness copies the translations table into the bundle when this variable is set. Without
    // it the English texts cannot be loaded, so the test is skipped, not failed.
    if (!std::getenv("LIRANO_SOURCE_DIR"))
        GTEST_SKIP() << "needs the translations table (LIRANO_SOURCE_DIR)";
    fake->workspace.systemItems = {bundle};
    // Set before the attempt, so that the finishing stage and the alert both use the new locale.
    ASSERT_TRUE(app->interfaceCopy.setLocale("en"));
    ASSERT_TRUE(app->beginUninstall(uninstallBody(false, false)));
    writeLog(line(report(true, true)));
    process()->exit(0);
    fake->mainQueue.runUntilIdle();
    EXPECT_TRUE(app->launchView->message().starts_with("Removing the runtime cache…\n"));
    fake->backgroundQueue.runAll();
    fake->mainQueue.runUntilIdle();
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->spec.messageText, "Your local data has been cleaned up as you chose");
    EXPECT_EQ(lastAlert()->spec.informativeText,
              "Lirano Music was installed by a system package and cannot be moved to the Trash. Please remove the program "
              "itself with your system's package manager.\n\nDownloaded models and components have been kept.\nYour works, "
              "voices and backups have been kept and can be used again after reinstalling.");
    EXPECT_EQ(lastAlert()->spec.buttons, std::vector<std::string>{"Quit"});
    EXPECT_TRUE(std::filesystem::exists(runtimeRoot));  // models kept, so the runtime cache too
}

// With both boxes ticked, what the shell itself made for the user goes
// too: the web engine's data (through the engine), the quit receipts and
// the microphone consent it keeps.
// Anything of another name stays, with its folder, and a folder that could
// not be removed is named in the final alert instead of being called gone.
TEST_F(UninstallFlow, EverythingRemovedTakesTheShellsOwnDataAndNamesWhatStayed) {
    struct Case {
        const char* name;
        bool models;
        bool personal;
        // Makes the fake engine report a folder that it could not remove, which the alert then has
        // to name.
        bool engineKeepsAFolder;
        bool usersFileBesideTheReceipts;
        // Expected result, true when models and personal are both set. One box alone leaves the
        // shell's own data untouched.
        bool removesShellData;
    };
    const Case cases[] = {
        {"both boxes", true, true, false, false, true},
        {"both boxes, a folder the engine could not remove", true, true, true, false, true},
        {"both boxes, a file of the user's beside the receipts", true, true, false, true, true},
        {"models only", true, false, false, false, false},
        {"personal data only", false, true, false, false, false},
    };
    // Just a path for the fake to report. Nothing is created there, and the test looks for the
    // same text in the alert.
    const std::filesystem::path engineFolder = "/home/u/.cache/pro.tamsel.lirano.music/webkit";
    for (const auto& c : cases) {
        fresh();
        app->browser = fake->ui.createWebView(*app->window, WebViewConfiguration{});
        auto& view = *fake->ui.webView();
        if (c.engineKeepsAFolder)
            view.websiteDataKept = {engineFolder};
        // A sibling of the runtime cache with a similar name. Removing the cache must not take
        // this folder along, which the models-only row confirms.
        const auto owner = folder / "caches" / "Lirano Music";
        const auto receipts = owner / "quit-receipts";
        std::filesystem::create_directories(receipts);
        // One finished receipt and one leftover of an interrupted write. Both follow the shell's
        // naming and must go, while mine.json does not match and must stay.
        ASSERT_TRUE(writePrivateFile(receipts / "native-4242.json", "{}"));
        ASSERT_TRUE(writePrivateFile(receipts / "native-4243.json.tmp-0A6B", "{"));
        if (c.usersFileBesideTheReceipts) {
            ASSERT_TRUE(writePrivateFile(receipts / "mine.json", "{}"));
        }

        // The capture devices are a fixture member that fresh() does not replace, so their count
        // carries over between rows. Comparing the difference isolates this row.
        const int forgottenBefore = capture.microphone.forgotten();
        ASSERT_TRUE(app->beginUninstall(uninstallBody(c.models, c.personal))) << c.name;
        // The report speaks of what was preserved and the request of what to remove, so both
        // values are negated to make the report match. A mismatch would end in the failure alert.
        writeLog(line(report(!c.personal, !c.models)));
        endProcess(0);

        EXPECT_EQ(view.websiteDataRemovals, c.removesShellData ? 1 : 0) << c.name;
        EXPECT_EQ(capture.microphone.forgotten() - forgottenBefore, c.removesShellData ? 1 : 0)
            << c.name << ": the stored consent";
        EXPECT_EQ(std::filesystem::exists(receipts / "native-4242.json"), !c.removesShellData) << c.name;
        EXPECT_EQ(std::filesystem::exists(receipts / "native-4243.json.tmp-0A6B"), !c.removesShellData) << c.name;
        // The folder is removed once it is empty. A file of the user's keeps it and its parent in
        // place.
        EXPECT_EQ(std::filesystem::exists(owner), !c.removesShellData || c.usersFileBesideTheReceipts) << c.name;
        if (c.usersFileBesideTheReceipts) {
            EXPECT_TRUE(std::filesystem::exists(receipts / "mine.json")) << c.name;
        }
        EXPECT_EQ(temporaryEntries("lirano-native-uninstall-").size(), 1u) << c.name << ": the receipt stays";

        ASSERT_TRUE(lastAlert()) << c.name;
        EXPECT_EQ(lastAlert()->spec.messageText, "卸载完成") << c.name;
        const std::string& text = lastAlert()->spec.informativeText;
        const bool namesKept = c.engineKeepsAFolder || c.usersFileBesideTheReceipts;
        // Compared in both directions: the heading must appear when something stayed, and must be
        // absent when nothing did.
        EXPECT_EQ(text.find("以下由本程序生成的文件或文件夹未能删除，可手动删除：") != std::string::npos, namesKept)
            << c.name << ": " << text;
        EXPECT_EQ(text.find(engineFolder.string()) != std::string::npos, c.engineKeepsAFolder) << c.name;
        // The alert names the receipts folder, not the single file in it, because the folder is
        // what could not be removed.
        EXPECT_EQ(text.find(receipts.string()) != std::string::npos, c.usersFileBesideTheReceipts) << c.name;
    }
}

// The engine answers later (its data manager works asynchronously): the
// bundle and the receipt wait for it.
TEST_F(UninstallFlow, TheBundleWaitsForTheWebEnginesData) {
    app->browser = fake->ui.createWebView(*app->window, WebViewConfiguration{});
    auto& view = *fake->ui.webView();
    // Makes the fake hold its completion callback until the test calls it.
    view.holdWebsiteData = true;
    ASSERT_TRUE(app->beginUninstall(uninstallBody(true, true)));
    writeLog(line(report(false, false)));
    // This drains both queues, so whatever is still undone below is waiting for the engine's
    // answer and not for a queued job.
    endProcess(0);
    ASSERT_TRUE(view.pendingWebsiteData);
    EXPECT_TRUE(std::filesystem::exists(bundle));
    EXPECT_TRUE(temporaryEntries("lirano-native-uninstall-").empty());
    EXPECT_FALSE(lastAlert());
    // An empty answer means that nothing was kept. It lets the run continue, and the queues must
    // be stepped again because the remaining work is queued from here.
    view.pendingWebsiteData({});
    fake->mainQueue.runUntilIdle();
    fake->backgroundQueue.runAll();
    fake->mainQueue.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(bundle));
    EXPECT_EQ(temporaryEntries("lirano-native-uninstall-").size(), 1u);
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->spec.messageText, "卸载完成");
}

// The text about the package manager belongs to a finished cleanup. When the process fails, its
// own error is shown, whoever owns the bundle.
TEST_F(UninstallFlow, AFailedRemovalOfASystemBundleSaysNothingOfThePackageManager) {
    fake->workspace.systemItems = {bundle};
    ASSERT_TRUE(app->beginUninstall(uninstallBody(true, false)));
    writeLog(line(Json{{"type", "error"}, {"message", "模型目录正被使用。"}}));
    endProcess(1);
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->spec.messageText, "卸载尚未完成");
    EXPECT_EQ(lastAlert()->spec.informativeText, "模型目录正被使用。");
    EXPECT_TRUE(temporaryEntries("lirano-native-uninstall-").empty());
    // The non-zero exit stops the run before the cache step, although removal of the models was
    // requested.
    EXPECT_TRUE(std::filesystem::exists(runtimeRoot));
}

// A late monitor tick could call this after the screen was dismissed. With no attempt open, it
// must not bring the screen back.
TEST_F(UninstallFlow, TheProgressDisplayDoesNothingOutsideAnAttempt) {
    app->launchView->dismiss();
    app->showUninstallProgress();
    EXPECT_TRUE(app->launchView->hidden());
}

}  // namespace
}  // namespace lirano::testing
