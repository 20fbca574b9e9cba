// Uninstalls with a real removal process: the reference service's uninstall
// mode, and scripted processes for the failure rows. Everything lives in the
// harness's private folder; the monitor and the deadline run in virtual time.
#include <functional>

#include "integration/quit/RealServiceHarness.h"

namespace lirano::testing {
namespace {

// Builds the uninstall request. The typed confirmation "DELETE" is filled in only when personal
// data is to go; otherwise it is empty.
Json body(bool models, bool personal) {
    return Json{{"confirmed", true}, {"remove_models", models}, {"remove_personal_data", personal},
                {"delete_confirmation", personal ? "DELETE" : ""}};
}

// Adds to the harness what the uninstall tests share: a launch screen without a service start, a
// wait for the outcome, and views of the Trash and the temporary folder, where receipts and work
// folders are found by name prefix.
class UninstallWithService : public RealServiceHarness {
public:
    // The launch screen on the fake interface, for runs that skip the start-up.
    void withLaunchScreen() {
        app->window = fake->ui.createMainWindow(WindowSpec{});
        app->launchView = std::make_shared<MusicLaunchView>(
            fake->ui.createLaunchSurface(*app->window, MusicLaunchView::look()), app->interfaceCopy, false);
    }
    // The application's own bundle moved into the test's Trash.
    bool trashed() const { return std::filesystem::exists(folder / "Trash" / "Lirano Music.app" / "Contents" / "Resources"); }
    std::vector<std::filesystem::path> temporaryEntries(const std::string& prefix) const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "tmp"))
            if (entry.path().filename().string().starts_with(prefix))
                found.push_back(entry.path());
        return found;
    }
    // Gives nothing unless exactly one receipt exists, so a duplicate counts as a failure just
    // like a missing one.
    std::optional<Json> uninstallReceipt() const {
        const auto files = temporaryEntries("lirano-native-uninstall-");
        if (files.size() != 1)
            return std::nullopt;
        return parseJsonObject(readWholeFile(files[0]).value_or(""));
    }
    // The process ended and its result (a final or a failure alert) is on screen.
    bool waitForOutcome() {
        // Runs the queued background work on each poll. True covers success and failure alike, so
        // callers must still check uninstallCompleted. The alert is required because uninstalling
        // is also false before a run begins; an alert left from earlier would end the wait too
        // soon.
        return waitFor([&] {
            fake->backgroundQueue.runAll();
            return app->uninstall->uninstallCompleted || (!app->uninstall->uninstalling && lastAlert() != nullptr);
        });
    }
};

TEST_F(UninstallWithService, TheReferenceServiceRemovesEverythingFromARunningInstallation) {
    launchAndWaitForReady();
    // Kept from before the uninstall, so that the later check asks about the connection that was
    // serving when the removal began.
    auto connection = app->serviceRun->connectionWorker;
    const auto dataRoot = container / "Lirano Music Service";
    const auto workspace = home / "Lirano Music";
    ASSERT_TRUE(std::filesystem::exists(dataRoot));
    ASSERT_TRUE(std::filesystem::exists(workspace / "workspace.json"));
    // A file the service did not make, placed inside the workspace: it has to survive even when
    // models and personal data are both removed.
    ASSERT_TRUE(writePrivateFile(workspace / "my-notes.txt", "the user's own file"));

    ASSERT_TRUE(app->beginUninstall(body(true, true)));
    EXPECT_TRUE(app->launchView->uninstallStages());
    ASSERT_TRUE(waitForOutcome()) << app->launchView->message();
    // The wait also ends on a failure alert, so completion is asserted separately, with the
    // alert's text as the explanation.
    ASSERT_TRUE(app->uninstall->uninstallCompleted) << (lastAlert() ? lastAlert()->spec.informativeText : "");

    EXPECT_TRUE(waitFor([&] { return !connection->running(); }));  // the removal stopped the running service first
    EXPECT_FALSE(std::filesystem::exists(dataRoot));
    EXPECT_FALSE(std::filesystem::exists(workspace / "workspace.json"));
    EXPECT_EQ(readWholeFile(workspace / "my-notes.txt"), "the user's own file");
    EXPECT_FALSE(std::filesystem::exists(runtimeRoot));
    EXPECT_TRUE(trashed());
    // This prefix does not match the receipt, whose name starts with "lirano-native-uninstall-",
    // so the folder can be free of work files while the receipt remains.
    EXPECT_TRUE(temporaryEntries("lirano-uninstall-").empty());
    const auto receipt = uninstallReceipt();
    ASSERT_TRUE(receipt);
    EXPECT_EQ((*receipt)["status"], "uninstalled");
    EXPECT_EQ((*receipt)["runtime_cache_removed"], true);
    EXPECT_EQ((*receipt)["preserve_personal_data"], false);
    EXPECT_EQ(lastAlert()->spec.messageText, "卸载完成");
    // Termination is counted only after the final alert has been answered with its first button.
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn, {}});
    EXPECT_EQ(fake->workspace.terminations, 1);
}

TEST_F(UninstallWithService, TheReferenceServiceRemovesTheDataWhereverTheUserKeepsIt) {
    // The location holds a space and Chinese characters, so a path split at spaces or damaged in
    // encoding on its way to the removal process would show up as data left behind.
    fresh({}, "数据 目录/share");
    launchAndWaitForReady();
    const auto dataRoot = container / "Lirano Music Service";
    const auto workspace = home / "Lirano Music";
    // Asserted first, because the checks for absence below would pass without any removal if these
    // had never been created.
    ASSERT_TRUE(std::filesystem::exists(dataRoot / "config.json"));
    ASSERT_TRUE(std::filesystem::exists(workspace / "works"));

    ASSERT_TRUE(app->beginUninstall(body(true, true)));
    ASSERT_TRUE(waitForOutcome()) << app->launchView->message();
    ASSERT_TRUE(app->uninstall->uninstallCompleted) << (lastAlert() ? lastAlert()->spec.informativeText : "");
    EXPECT_FALSE(std::filesystem::exists(dataRoot));
    EXPECT_FALSE(std::filesystem::exists(workspace / "works"));
    EXPECT_FALSE(std::filesystem::exists(home / ".local" / "share" / "Lirano Music Service"));  // nothing made elsewhere
    EXPECT_TRUE(trashed());
    EXPECT_EQ(lastAlert()->spec.messageText, "卸载完成");
}

TEST_F(UninstallWithService, KeepingModelsAndDataLeavesThemAndTheRuntimeCache) {
    launchAndWaitForReady();
    const auto workspace = home / "Lirano Music";
    // With both choices off, the workspace, the service's configuration and the Node.js runtime
    // stay, yet the application still goes to the Trash. The receipt and the alert must both
    // report what was kept.
    ASSERT_TRUE(app->beginUninstall(body(false, false)));
    ASSERT_TRUE(waitForOutcome());
    ASSERT_TRUE(app->uninstall->uninstallCompleted);
    EXPECT_TRUE(std::filesystem::exists(workspace / "workspace.json"));
    EXPECT_TRUE(std::filesystem::exists(container / "Lirano Music Service" / "config.json"));
    EXPECT_TRUE(std::filesystem::exists(runtimeRoot / "node-v22" / "bin" / "node"));
    EXPECT_TRUE(trashed());
    EXPECT_EQ((*uninstallReceipt())["runtime_cache_removed"], false);
    EXPECT_EQ((*uninstallReceipt())["preserve_personal_data"], true);
    EXPECT_EQ(lastAlert()->spec.informativeText,
              app->interfaceCopy.brand() + " 已移至废纸篓。已保留下载的模型和组件。已保留个人作品、音色和备份，重新安装后可继续使用。");
}

TEST_F(UninstallWithService, TheRemovalProcessGetsExactlyItsArgumentsSixVariablesAndTheContainer) {
    // This script records the arguments and environment it was given, which makes the exact launch
    // visible to the test.
    fresh("uninstall-echo.mjs");
    fake->system.variables["USER"] = "tester";
    fake->system.variables["LOGNAME"] = "tester";
    ASSERT_TRUE(app->beginUninstall(body(false, true)));
    ASSERT_TRUE(waitForOutcome());
    ASSERT_TRUE(app->uninstall->uninstallCompleted);
    // The bundle went to the Trash with the record the process left in it.
    const auto invocation =
        parseJsonObject(readWholeFile(folder / "Trash" / "Lirano Music.app" / "Contents" / "Resources" / "invocation.json").value_or(""));
    ASSERT_TRUE(invocation);
    // Models are kept in this request, so no option for them appears. The array comparison also
    // fixes the order, with the confirmation word directly after its option.
    const Json expectedArgv = Json::array({(resources / "desktop-entry.mjs").string(), resources.string(), "--remove-program",
                                           "--confirmed", "--remove-personal-data", "--delete-confirmation", "DELETE"});
    EXPECT_EQ((*invocation)["argv"], expectedArgv);
    // The whole object is compared, so one extra inherited variable fails the test just as a
    // missing one does.
    const Json expectedEnv{{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"TMPDIR", (folder / "tmp").string()},
                           {"LANG", "C.UTF-8"}, {"USER", "tester"}, {"LOGNAME", "tester"},
                           {"LIRANO_DESKTOP_CONTAINER", container.string()}};
    EXPECT_EQ((*invocation)["env"], expectedEnv);  // no NODE_OPTIONS, no XDG_DATA_HOME, no owner
}

TEST_F(UninstallWithService, EveryFailedRunMovesNothing) {
    const std::string generic = "本机清理尚未完成，应用未移至废纸篓。请稍后重试。";
    struct Case {
        const char* entry;
        Json request;
        bool linkRuntimeRoot;
        std::string text;
    };
    // Only the script that fails with its own reason has that reason shown to the user;
    // contradictory, garbled or crashed runs get the generic text. The last row uses the script
    // that succeeds in the test above, so the linked runtime folder is what turns it into a
    // failure.
    const Case cases[] = {
        {"uninstall-contradicts.mjs", body(true, true), false, generic},
        {"uninstall-fails.mjs", body(true, false), false, "模型目录正被其他程序使用，未删除任何内容。"},
        {"uninstall-garbage.mjs", body(true, false), false, generic},
        {"uninstall-crashes.mjs", body(true, false), false, generic},
        {"uninstall-echo.mjs", body(true, false), true, "独立运行组件缓存尚未删除，应用已保留，请核对后重试。"},
    };
    for (const auto& c : cases) {
        // Starts over for each row, so that alerts, Trash entries and termination counts cannot
        // carry over from the previous one.
        fresh(c.entry);
        withLaunchScreen();
        if (c.linkRuntimeRoot) {
            std::filesystem::create_directories(folder / "elsewhere");
            ASSERT_TRUE(writePrivateFile(folder / "elsewhere" / "keep.txt", "not the runtime"));
            // The real folder has to go first, since a link cannot be created over an existing
            // entry.
            std::filesystem::remove_all(runtimeRoot);
            std::filesystem::create_directory_symlink(folder / "elsewhere", runtimeRoot);
        }
        ASSERT_TRUE(app->beginUninstall(c.request)) << c.entry;
        ASSERT_TRUE(waitForOutcome()) << c.entry;
        ASSERT_TRUE(lastAlert()) << c.entry;
        EXPECT_EQ(lastAlert()->spec.messageText, "卸载尚未完成") << c.entry;
        EXPECT_EQ(lastAlert()->spec.informativeText, c.text) << c.entry;
        EXPECT_FALSE(app->uninstall->uninstalling) << c.entry;
        EXPECT_FALSE(app->uninstall->uninstallCompleted) << c.entry;
        EXPECT_TRUE(app->launchView->hidden()) << c.entry;
        EXPECT_TRUE(std::filesystem::exists(resources / "desktop-entry.mjs")) << c.entry;
        EXPECT_FALSE(trashed()) << c.entry;
        EXPECT_TRUE(fake->workspace.trashed.empty()) << c.entry;
        EXPECT_FALSE(uninstallReceipt()) << c.entry;
        EXPECT_TRUE(temporaryEntries("lirano-uninstall-").empty()) << c.entry;
        if (c.linkRuntimeRoot) {
            // Both the link and the file behind it must remain: removal may not follow the link
            // into a folder that is not the runtime.
            EXPECT_TRUE(std::filesystem::is_symlink(runtimeRoot)) << c.entry;
            EXPECT_EQ(readWholeFile(folder / "elsewhere" / "keep.txt"), "not the runtime") << c.entry;
        } else {
            EXPECT_TRUE(std::filesystem::exists(runtimeRoot / "node-v22" / "bin" / "node")) << c.entry;
        }
        EXPECT_EQ(fake->workspace.terminations, 0) << c.entry;
    }
}

TEST_F(UninstallWithService, TheMonitorFollowsASlowRunAndTheDeadlineNeverStopsIt) {
    fresh("uninstall-waits.mjs");
    withLaunchScreen();
    ASSERT_TRUE(app->beginUninstall(body(true, false)));
    // Copied now, because the path is needed again after the run has ended, to check that the
    // log's folder is gone.
    const auto log = *app->uninstall->uninstallLog;
    // The process works in real time while the monitor's clock is virtual, so the stage must be in
    // the log before time is advanced; otherwise the message could lack it.
    ASSERT_TRUE(waitFor([&] { return readWholeFile(log).value_or("").find("removing_models") != std::string::npos; }));

    // 65 virtual seconds must read as 1 minute 5 seconds in the message.
    fake->mainQueue.advance(Seconds(65));
    EXPECT_EQ(app->launchView->message(),
              "正在删除已下载的模块、模型及其缓存…\n已清理 1.5 MB · 42 个文件\n已用时 1分5秒 · 请保持窗口打开");
    EXPECT_EQ(app->launchView->phase(), 1);
    // 65 + 180 = 245 seconds, shown as 4 minutes 5 seconds. The process must still be running and
    // the uninstall still open at that point.
    fake->mainQueue.advance(Seconds(180));
    EXPECT_TRUE(app->uninstall->uninstallWorker->running());
    EXPECT_TRUE(app->uninstall->uninstalling);
    EXPECT_EQ(app->launchView->message(),
              "正在删除已下载的模块、模型及其缓存…\n已清理 1.5 MB · 42 个文件\n已用时 4分5秒 · 请保持窗口打开");

    // This file is the signal the script waits for; until it appears the run stays in its removal
    // stage.
    ASSERT_TRUE(writePrivateFile(resources / "proceed", ""));
    ASSERT_TRUE(waitForOutcome());
    EXPECT_TRUE(app->uninstall->uninstallCompleted);
    EXPECT_FALSE(std::filesystem::exists(log.parent_path()));
    // The receipt takes its duration from the virtual clock: 245 seconds are exactly 245000 ms,
    // however long the test really took.
    EXPECT_EQ((*uninstallReceipt())["elapsed_ms"], 245000);
}

}  // namespace
}  // namespace lirano::testing
