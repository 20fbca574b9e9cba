/*
 * Checks how the shell starts worker processes and what it does when they end. Tests start a run
 * by launching the shell or calling startWorker, then read the recorded executable, arguments and
 * environment, or the launch screen. Where the runtime has to be prepared first, that work waits
 * on a background queue until the test runs it, and a drain then brings the result back to the
 * shell. State such as quitting or uninstalling is written directly before the step under test.
 * The last test covers the translation of progress texts without a shell.
 */
#include <sys/stat.h>

#include "SupervisionFixture.h"
#include <fstream>

#include "service/WorkerLaunch.h"
#include "support/Sha256.h"

namespace lirano::testing {
namespace {

using Args = std::vector<std::string>;

class WorkerLaunch : public SupervisionTest {};

TEST_F(WorkerLaunch, StartsTheServiceWithTheExactVectorAndTheReducedEnvironment) {
    // The last three variables are missing from the expected map below. Because the whole maps are
    // compared, one of them leaking into the child, or any other extra variable, fails the test.
    shell.fakes.system.variables = {{"PATH", "/usr/bin"}, {"HOME", "/home/u"}, {"LANG", "zh_CN.UTF-8"}, {"USER", "u"},
                                    {"NODE_OPTIONS", "--require /tmp/evil.js"}, {"LD_PRELOAD", "/tmp/x.so"},
                                    {"http_proxy", "http://proxy:3128"}};
    launch();
    ASSERT_EQ(processes().created.size(), 1u);
    const auto& spec = worker().spec();
    EXPECT_EQ(spec.executable, std::filesystem::path("/usr/bin/node"));
    EXPECT_EQ(spec.arguments, (Args{(shell.resources / "desktop-entry.mjs").string(), shell.resources.string()}));
    ASSERT_TRUE(spec.environment);
    const std::map<std::string, std::string> expected{
        {"PATH", "/usr/bin"}, {"HOME", "/home/u"}, {"LANG", "zh_CN.UTF-8"}, {"USER", "u"},
        {"LIRANO_DESKTOP_CONTAINER", shell.container.string()}, {"LIRANO_DESKTOP_OWNER_PID", "4242"},
        {"LIRANO_DESKTOP_INTERFACE_LOCALE", "zh-CN"}};
    EXPECT_EQ(*spec.environment, expected) << "TMPDIR and LOGNAME are absent because the shell has none";
    EXPECT_EQ(spec.standardOutput.kind, OutputKind::Pipe);
    EXPECT_EQ(spec.standardError.kind, OutputKind::Pipe);
    EXPECT_FALSE(spec.nullStandardInput);
    // The spec alone would only show that a process was described; this shows that it was also
    // launched.
    EXPECT_TRUE(worker().launched());
    EXPECT_EQ(app().serviceRun->connectionWorker.get(), processes().last());
}

// The service starts the page in the language the shell chose for its menus,
// whatever decided it; a language switched while running goes to the next run.
TEST(WorkerLaunchLanguage, EveryRunNamesTheShellsInterfaceLanguage) {
    struct Case {
        const char* name;
        bool translations;
        std::vector<std::string> languages;
        const char* expected;
    };
    // The last row has the same system language as the first but no table, so the shell stays with
    // zh-CN. The fr-FR row differs: a table is there but lacks French, and English is chosen.
    const Case cases[] = {
        {"an English system", true, {"en-US"}, "en"},
        {"a Chinese system", true, {"zh-Hans-CN"}, "zh-CN"},
        {"a system language the table lacks falls back to English", true, {"fr-FR"}, "en"},
        {"no system language", true, {}, "en"},
        {"no translations table", false, {"en-US"}, "zh-CN"},
    };
    for (const auto& c : cases) {
        ShellOptions options;
        options.translations = c.translations;
        options.languages = c.languages;
        ShellHarness shell(options);
        shell.launch();
        auto& spec = shell.fakes.fakeProcesses.last()->spec();
        ASSERT_TRUE(spec.environment) << c.name;
        EXPECT_EQ(spec.environment->at("LIRANO_DESKTOP_INTERFACE_LOCALE"), c.expected) << c.name;
        // Ties the variable to the shell's own copy as well as to the literal, so the page and the
        // menus cannot end up in different languages.
        EXPECT_EQ(spec.environment->at("LIRANO_DESKTOP_INTERFACE_LOCALE"), shell.app->interfaceCopy.locale()) << c.name;
    }
}

TEST(WorkerLaunchLanguage, ARunAfterALanguageSwitchNamesTheNewLanguage) {
    ShellOptions options;
    options.translations = true;
    options.languages = {"zh-CN"};
    ShellHarness shell(options);
    shell.launch();
    ASSERT_TRUE(shell.app->interfaceCopy.setLocale("en"));
    // A helper run is used because the connection worker from launch is still running, and a
    // second connection run would be refused.
    shell.app->startWorker({"--stop-local-tasks"});
    EXPECT_EQ(shell.fakes.fakeProcesses.last()->spec().environment->at("LIRANO_DESKTOP_INTERFACE_LOCALE"), "en");
}

TEST_F(WorkerLaunch, NoContainerVariableWithoutASupportDirectory) {
    // Cleared before launch, since launching already starts the run whose environment is checked.
    shell.fakes.system.supportDirectories.clear();
    launch();
    EXPECT_EQ(worker().spec().environment->count("LIRANO_DESKTOP_CONTAINER"), 0u);
}

// The service suggests the workspace in the music folder the desktop names;
// without one (or with one that is not absolute) it keeps its own default.
TEST(WorkerLaunchMusicFolder, EveryRunNamesTheDesktopsMusicFolder) {
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> music;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a Chinese desktop", "/home/u/音乐", "/home/u/音乐"},
        {"none named", std::nullopt, std::nullopt},
        {"a relative name", "音乐", std::nullopt},
    };
    for (const auto& c : cases) {
        ShellHarness shell;
        shell.fakes.system.music = c.music;
        shell.launch();
        const auto& environment = *shell.fakes.fakeProcesses.last()->spec().environment;
        const auto found = environment.find("LIRANO_DESKTOP_MUSIC_DIRECTORY");
        // An absent variable is turned into nullopt, so a variable that is present but empty would
        // not pass for one left out.
        EXPECT_EQ(found == environment.end() ? std::nullopt : std::optional<std::string>(found->second), c.expected)
            << c.name;
    }
}

TEST_F(WorkerLaunch, RunArgumentsFollowTheTwoPaths) {
    launch();
    // The path contains spaces and must arrive as one element. Arguments are handed over as a
    // vector and are not split or quoted.
    app().startWorker({"--set-model-directory", "/Volumes/Data/Lirano Music Models", "--confirmed"});
    EXPECT_EQ(worker().spec().arguments,
              (Args{(shell.resources / "desktop-entry.mjs").string(), shell.resources.string(), "--set-model-directory",
                    "/Volumes/Data/Lirano Music Models", "--confirmed"}));
}

TEST_F(WorkerLaunch, Gates) {
    struct Case {
        const char* name;
        bool uninstalling;
        bool quitting;
        Args arguments;
        bool starts;
    };
    // Each row starts with the connection worker from launch still running, so the count before is
    // 1. A refused run leaves it at 1 and an allowed one makes it 2, as with --query while
    // quitting.
    const Case cases[] = {
        {"uninstalling refuses everything", true, false, {"--query"}, false},
        {"quitting refuses a connection run", false, true, {}, false},
        {"quitting refuses --run", false, true, {"--run"}, false},
        {"quitting refuses --stop-local-tasks", false, true, {"--stop-local-tasks"}, false},
        {"quitting allows --query", false, true, {"--query"}, true},
        {"quitting allows --quit", false, true, {"--quit"}, true},
        {"a helper run beside the connection worker", false, false, {"--stop-local-tasks"}, true},
        {"a second connection run while the first runs", false, false, {"--run"}, false},
    };
    for (const auto& c : cases) {
        ShellHarness fresh;
        fresh.launch();
        auto& application = *fresh.app;
        const auto before = fresh.fakes.fakeProcesses.created.size();
        // The flags are written after launch, so they bear only on the run started below and not
        // on the first connection run.
        StateForTests::write(application.uninstall).uninstalling = c.uninstalling;
        StateForTests::write(application.quit).quitting = c.quitting;
        application.startWorker(c.arguments);
        EXPECT_EQ(fresh.fakes.fakeProcesses.created.size(), before + (c.starts ? 1 : 0)) << c.name;
    }
}

TEST_F(WorkerLaunch, AConnectionRunAfterTheLastOneEndedStartsAgainAndHidesRetry) {
    launch();
    // The worker has to be gone before the next connection run, which is refused while one is
    // still running.
    worker().exit(1);
    shell.drain();
    EXPECT_FALSE(app().reconnectButton->isHidden());
    app().startWorker({"--run"});
    EXPECT_EQ(processes().created.size(), 2u);
    EXPECT_TRUE(app().reconnectButton->isHidden());
    // An ended process stays in the list beside its successor, so the size of the list is not the
    // number of running workers.
    EXPECT_EQ(app().serviceRun->workers.size(), 2u);
}

TEST_F(WorkerLaunch, MissingResourcesStopAConnectionRunButNotAHelperRun) {
    for (const auto name : kRequiredResources) {
        // A new harness for each name, so that exactly one resource is missing at a time and the
        // message can be tied to it.
        ShellHarness fresh;
        std::filesystem::remove(fresh.resources / std::string(name));
        fresh.launch();
        EXPECT_TRUE(fresh.fakes.fakeProcesses.created.empty()) << name;
        EXPECT_EQ(fresh.screen().message, "安装文件缺失或当前账户无法读取。请用官网下载的 Mac 安装包重新安装。") << name;
        EXPECT_TRUE(fresh.fakes.log.contains("Required installer resources are missing or unreadable"));
        // Same harness, file still missing: the count goes from 0 to 1 because a helper run does
        // not stop for the missing resource.
        fresh.app->startWorker({"--stop-local-tasks"});
        EXPECT_EQ(fresh.fakes.fakeProcesses.created.size(), 1u) << name;
    }
}

TEST_F(WorkerLaunch, AFolderInPlaceOfAResourceCountsAsMissing) {
    std::filesystem::remove(shell.resources / "client/release.json");
    // The path still exists after this, so a test for existence alone would accept it. The check
    // has to ask for a file.
    std::filesystem::create_directory(shell.resources / "client/release.json");
    launch();
    EXPECT_TRUE(processes().created.empty());
    EXPECT_EQ(firstMissingResource(shell.resources), std::optional<std::string>("client/release.json"));
}

TEST_F(WorkerLaunch, NoResourcesFolder) {
    // Here the folder as a whole is unknown, which has a different message from a folder with one
    // file missing.
    shell.fakes.system.resources.reset();
    launch();
    EXPECT_TRUE(processes().created.empty());
    EXPECT_EQ(screen().message, "安装文件不完整，请重新安装。");
    EXPECT_EQ(screen().messageColor, MusicLaunchView::failureMessageColor);
}

TEST_F(WorkerLaunch, ALaunchFailureIsShownAndTheProcessStaysRecorded) {
    // The failure is planted through the launcher's hook because the process does not exist until
    // launch creates it.
    processes().configure = [](FakeChildProcess& process) { process.launchResult = fail("posix", 2, "no such file"); };
    launch();
    EXPECT_EQ(screen().message, "无法启动应用组件，原作品和模型未修改。");
    EXPECT_EQ(app().serviceRun->workers.size(), 1u);
    // The pointer is kept although the launch failed, so a connection worker that is not null does
    // not prove that a process is running.
    EXPECT_NE(app().serviceRun->connectionWorker, nullptr);
    // It is not running, so reconnecting starts a fresh one.
    app().reconnectWorkspace();
    // The count shows that a second process was created, which the recorded but dead first one did
    // not prevent.
    EXPECT_EQ(processes().created.size(), 2u);
}

// The bundle carries its runtime; the profile records its digest, or another one.
enum class RecordedDigest { Matches, Differs };
// Writes a tiny program as the runtime and a profile naming a real SHA-256 digest. For Differs the
// digest is taken over the program plus "changed", so the file is present and readable but does
// not match. Call it before the background job runs, since that job needs both files. Returns the
// path the runtime is expected at.
std::filesystem::path bundleRuntime(ShellHarness& shell, RecordedDigest recorded) {
    const auto node = shell.bundle / "Contents" / "Helpers" / "node";
    std::filesystem::create_directories(node.parent_path());
    const std::string program = "#!/bin/sh\n";
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the shell can read it.
    std::ofstream(node) << program;
    std::ofstream(shell.resources / "desktop.json")
        << Json{{"schema", "music.desktop-shell/v1"}, {"node_delivery", "bundle/v1"},
                {"node_sha256", Sha256::hexOf(recorded == RecordedDigest::Matches ? program : program + "changed")}}
               .dump();
    return node;
}

TEST_F(WorkerLaunch, RuntimePreparationRunsOnceForTwoQuickStarts) {
    const auto node = bundleRuntime(shell, RecordedDigest::Matches);
    // make builds the application without launching it. Clearing the node here, before the first
    // start, is what forces a preparation; the other tests start at once with a node already set.
    StateForTests::write(shell.make().serviceRun).runtimeNode.reset();
    shell.launch();
    app().startWorker({"--run"});
    EXPECT_TRUE(app().serviceRun->runtimePreparing);
    // Two starts, one job: the second start sees that a preparation is under way and does not
    // queue another.
    EXPECT_EQ(shell.fakes.backgroundQueue.pending(), 1u);
    // Nothing may start before the runtime has been checked, so both starts are still waiting
    // here.
    EXPECT_TRUE(processes().created.empty());
    EXPECT_EQ(shell.fakes.backgroundQueue.runAll(), 1);
    // The job's outcome reaches the application through its queue; until this drain the flag and
    // the node are unchanged.
    shell.drain();
    EXPECT_FALSE(app().serviceRun->runtimePreparing);
    EXPECT_EQ(app().serviceRun->runtimeNode, std::optional<std::filesystem::path>(node));
    // The first start runs once the runtime is there; the second was folded into it.
    ASSERT_EQ(processes().created.size(), 1u);
    EXPECT_EQ(worker().spec().executable, node);
    // The two are the entry script and the resources folder. Had the second start won, --run would
    // have made it three.
    EXPECT_EQ(worker().spec().arguments.size(), 2u) << "the first start had no run arguments";
    EXPECT_EQ(shell.fakes.backgroundQueue.pending(), 0u);
}

TEST_F(WorkerLaunch, AFailedPreparationIsShownAndStartsNothing) {
    // The profile's digest belongs to different content, so the preparation fails although the
    // runtime file is there.
    bundleRuntime(shell, RecordedDigest::Differs);
    StateForTests::write(shell.make().serviceRun).runtimeNode.reset();
    shell.launch();
    app().startWorker({"--run"});
    EXPECT_EQ(shell.fakes.backgroundQueue.pending(), 1u);
    shell.fakes.backgroundQueue.runAll();
    shell.drain();
    EXPECT_FALSE(app().serviceRun->runtimePreparing);
    // The node stays unset after a failure, so the runtime that did not match cannot be picked up
    // by a later start.
    EXPECT_FALSE(app().serviceRun->runtimeNode);
    EXPECT_EQ(screen().message, "运行组件暂未准备完成，下载进度已保留。请检查网络后重新连接。");
    // The remembered first start is not run after a failed preparation, nor is the second one.
    EXPECT_TRUE(processes().created.empty());
}

TEST_F(WorkerLaunch, AfterPreparationOnlyTheFirstStartRuns) {
    const auto node = bundleRuntime(shell, RecordedDigest::Matches);
    StateForTests::write(shell.make().serviceRun).runtimeNode.reset();
    // Here the helper run comes first and the connection run second, the reverse of the usual
    // order. The helper run survives, which shows that the order of the calls decides and not the
    // kind of run.
    app().startWorker({"--stop-local-tasks"});
    app().startWorker({});
    EXPECT_EQ(shell.fakes.backgroundQueue.pending(), 1u);
    shell.fakes.backgroundQueue.runAll();
    shell.drain();
    EXPECT_EQ(app().serviceRun->runtimeNode, std::optional<std::filesystem::path>(node));
    // The connection run asked for second is dropped, not queued behind the first, so one process
    // is all there is.
    ASSERT_EQ(processes().created.size(), 1u);
    EXPECT_EQ(worker().spec().executable, node);
    EXPECT_EQ(worker().spec().arguments.back(), "--stop-local-tasks");
}

TEST_F(WorkerLaunch, MessagesReachReceiveInLineOrder) {
    launch();
    // This write ends inside the word "progress" of the second line. The shell has to keep the
    // unfinished part until the next write brings the rest and the newline, since output arrives
    // in arbitrary pieces.
    worker().writeStandardOutput("LIRANO_DESKTOP {\"type\":\"progress\",\"message\":\"一\"}\nLIRANO_DESKTOP {\"type\":\"pro");
    worker().writeStandardOutput("gress\",\"message\":\"二\"}\n");
    // The line is well formed and has the right prefix, so only the stream it comes from can be
    // the reason for ignoring it.
    worker().writeStandardError("LIRANO_DESKTOP {\"type\":\"error\",\"message\":\"stderr is ignored\"}\n");
    std::vector<std::string> shown;
    shell.drain();
    for (const auto& state : shell.surface().renders)
        shown.push_back(state.message);
    const auto first = std::find(shown.begin(), shown.end(), "一");
    ASSERT_NE(first, shown.end());
    // The search begins at the position of the first message, so finding the second one there also
    // proves the order.
    EXPECT_NE(std::find(first, shown.end(), "二"), shown.end());
    EXPECT_EQ(screen().message, "二");
}

// The end of a run, by kind, status and state.
TEST_F(WorkerLaunch, TerminationRules) {
    // The text shown when a run's end counts as an interruption. The rows below differ in whether
    // it appears.
    constexpr const char* interrupted = "本机服务连接已中断，作品和任务已保留。请点击重新连接。";
    struct Case {
        const char* name;
        Args arguments;
        int status;
        bool workspaceReady;
        bool errorFirst;
        bool replaced;  // another connection worker took its place first
        bool shown;
        bool clearsConnectionWorker;
    };
    // Status 0 is not enough to stay silent: a connection run that ends cleanly after ready is
    // reported, because the page has lost its service. Before ready the same end shows nothing. A
    // nonzero status is reported for both kinds of run, 137 just like 1, unless the run already
    // sent its own error line. Only the end of the current connection worker clears the pointer.
    const Case cases[] = {
        {"connection run fails", {}, 1, false, false, false, true, true},
        {"connection run killed", {}, 137, false, false, false, true, true},
        {"connection run fails after an error line", {}, 1, false, true, false, false, true},
        {"connection run ends cleanly before ready", {}, 0, false, false, false, false, false},
        {"connection run ends cleanly after ready", {"--run"}, 0, true, false, false, true, true},
        {"replaced connection run ends cleanly", {"--run"}, 0, true, false, true, false, false},
        {"helper run fails", {"--stop-local-tasks"}, 1, false, false, false, true, false},
        {"helper run fails after an error line", {"--stop-local-tasks"}, 1, false, true, false, false, false},
        {"helper run ends cleanly", {"--stop-local-tasks"}, 0, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        ShellHarness fresh;
        fresh.launch();
        auto& application = *fresh.app;
        auto& launcher = fresh.fakes.fakeProcesses;
        // With empty arguments the run under test is the one launch started, so no further run is
        // needed.
        FakeChildProcess* process = launcher.last();
        if (!c.arguments.empty()) {
            if (c.arguments[0] == "--run") {
                process->exit(1);  // the first connection worker is gone
                fresh.drain();
            }
            application.startWorker(c.arguments);
            process = launcher.last();
        }
        StateForTests::write(application.connection).workspaceReady = c.workspaceReady;
        if (c.replaced) {
            // Letting go of the pointer allows another connection run although the old process is
            // still alive. The local variable process keeps pointing at the old one, whose end is
            // then tested.
            StateForTests::write(application.serviceRun).connectionWorker.reset();
            application.startWorker({"--run"});
        }
        // Taken after a possible replacement. In the replaced row this is the new worker, which
        // must still be recorded when the old one ends.
        const auto connectionBefore = application.serviceRun->connectionWorker;
        if (c.errorFirst)
            process->writeStandardOutput("LIRANO_DESKTOP {\"type\":\"error\",\"message\":\"服务的说明\"}\n");
        // The error line has to be handled before the exit, or the run would not count as having
        // explained itself.
        fresh.drain();
        fresh.app->reconnectButton->setHidden(true);
        // Counted only now because earlier steps also render. In the --run rows the first worker's
        // own failure has already shown the very same text.
        const auto rendersBefore = fresh.surface().renders.size();
        process->exit(c.status);
        fresh.drain();
        const auto& renders = fresh.surface().renders;
        const bool shown = std::any_of(renders.begin() + static_cast<long>(rendersBefore), renders.end(),
                                       [&](const LaunchScreenState& state) { return state.message == interrupted; });
        EXPECT_EQ(shown, c.shown) << c.name;
        if (c.shown) {
            EXPECT_FALSE(fresh.screen().retryHidden) << c.name;
        }
        if (!c.shown) {
            // Silence means no render at all, not merely a different message.
            EXPECT_EQ(fresh.surface().renders.size(), rendersBefore) << c.name << ": nothing changes";
        }
        // Both halves are needed: a pointer that was null to begin with must not count as cleared.
        const bool cleared = connectionBefore && !application.serviceRun->connectionWorker;
        EXPECT_EQ(cleared, c.clearsConnectionWorker) << c.name;
    }
}

// Retry is offered for a connection run only: with the page loaded, a helper
// run's end reaches the page as a notice, a connection run's covers it.
TEST_F(WorkerLaunch, WithThePageLoadedOnlyAConnectionRunsEndCoversIt) {
    loaded();
    app().startWorker({"--stop-local-tasks"});
    // The helper is now the newest process, so the connection worker has to be reached as the
    // first one created.
    auto* helper = processes().last();
    helper->exit(1);
    shell.drain();
    EXPECT_FALSE(screen().visible);
    ASSERT_FALSE(web().connectionEvents().empty());
    // The page gets the same sentence as an event, while the launch screen stays hidden.
    EXPECT_EQ(web().connectionEvents().back(),
              (Json{{"state", "reconnecting"}, {"message", "本机服务连接已中断，作品和任务已保留。请点击重新连接。"}}));
    processes().created.front()->exit(1);
    shell.drain();
    EXPECT_TRUE(screen().visible);
    EXPECT_FALSE(screen().retryHidden);
    EXPECT_EQ(screen().messageColor, MusicLaunchView::failureMessageColor);
}

TEST_F(WorkerLaunch, EndsOfQuitRunsFeedTheQuitAndNothingElse) {
    launch();
    StateForTests::write(app().quit).quitting = true;
    // Puts the quit into the phase in which it waits for the --quit run, without going through the
    // steps before it.
    StateForTests::write(app().quit).quitPhase = QuitPhase::Shutdown;
    app().startWorker({"--quit"});
    const auto rendersBefore = shell.surface().renders.size();
    // The status would count as a failure for other runs. While quitting it only moves the quit
    // on, and the unchanged render count below shows that no error appears.
    worker().exit(1);
    shell.drain();
    EXPECT_TRUE(app().quit->quitFinished) << "a failed --quit run ends the quit";
    EXPECT_EQ(shell.surface().renders.size(), rendersBefore);
}

TEST(WorkerLaunchText, ProgressTextsAreTranslatedWithTheirNumbers) {
    // The download template uses its placeholder twice, so replacing just the first occurrence
    // would fail.
    const std::map<std::string, std::string> english{
        {"downloadRuntime", "Downloading: {progress} MB ({progress})"},
        {"retryRuntime", "Retry in {seconds} s"},
        {"verifyRuntime", "Verifying"},
    };
    const auto translated = [&](const std::string& key, const std::string& fallback) {
        auto it = english.find(key);
        return it == english.end() ? fallback : it->second;
    };
    // Stands for a table without the key: the caller's own text comes back.
    const auto untranslated = [](const std::string&, const std::string& fallback) { return fallback; };
    struct Case {
        std::string text;
        std::string english;
    };
    // In the first row the part between the words and MB, "12.5 / 30.0", fills both placeholders.
    // The second row has two spaces before 20, and only the number reaches the translation. Rows
    // where the number is missing, or the text is unknown, come back as they were.
    const Case cases[] = {
        {"正在下载运行组件 12.5 / 30.0 MB", "Downloading: 12.5 / 30.0 MB (12.5 / 30.0)"},
        {"运行组件正在自动恢复，  20 秒后重试，无需点击继续。", "Retry in 20 s"},
        {"运行组件正在自动恢复，", "运行组件正在自动恢复，"},
        {"正在校验并安装运行组件…", "Verifying"},
        {"正在下载运行组件 MB", "正在下载运行组件 MB"},
        {"其他文本", "其他文本"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translatedProgressText(c.text, translated), c.english) << c.text;
        // Without a translation the text has to survive unchanged, including the double space in
        // the second row; it may not be rebuilt from its parts.
        EXPECT_EQ(translatedProgressText(c.text, untranslated), c.text) << c.text;
    }
}

}  // namespace
}  // namespace lirano::testing
