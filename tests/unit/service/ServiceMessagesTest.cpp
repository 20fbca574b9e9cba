#include "SupervisionFixture.h"

namespace lirano::testing {
namespace {

class ServiceMessages : public SupervisionTest {};

TEST(OriginCheck, AcceptsOnlyTheLoopbackAddressWithAPortAndNoPath) {
    struct Case {
        const char* origin;
        bool accepted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18431", true},
        {"http://127.0.0.1:18431/", true},
        {"http://127.0.0.1:1", true},
        {"http://127.0.0.1", false},
        {"http://127.0.0.1/", false},
        {"http://127.0.0.1:18431/workspace", false},
        {"http://127.0.0.1:18431//", false},
        {"http://localhost:18431", false},
        {"http://127.1:18431", false},
        {"http://2130706433:18431", false},
        {"http://0x7f.0.0.1:18431", false},
        {"http://127.0.0.2:18431", false},
        {"http://[::1]:18431", false},
        {"https://127.0.0.1:18431", false},
        {"HTTP://127.0.0.1:18431", false},
        {"http://user@127.0.0.1:18431", false},
        {"http://user:pw@127.0.0.1:18431", false},
        {"http://127.0.0.1:18431@evil.example:80", false},
        {"http://127.0.0.1:18431?x=1", false},
        {"http://127.0.0.1:18431#top", false},
        {"http://127.0.0.1:99999", false},
        {"http://127.0.0.1:", false},
        {"127.0.0.1:18431", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MusicApplication::checkedOrigin(Json{{"type", "ready"}, {"origin", c.origin}}).has_value(), c.accepted)
            << c.origin;
    EXPECT_FALSE(MusicApplication::checkedOrigin(Json{{"type", "ready"}}));
    EXPECT_FALSE(MusicApplication::checkedOrigin(Json{{"type", "ready"}, {"origin", 18431}}));
    auto accepted = MusicApplication::checkedOrigin(Json{{"origin", "http://127.0.0.1:18431"}});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->port(), std::optional<int>(18431));
}

TEST_F(ServiceMessages, ARejectedOriginIsReportedAndChangesNothing) {
    launch();
    ready();
    const auto requestsBefore = shell.fakes.http.requests().size();
    const auto loadsBefore = web().loads.size();
    ready("http://localhost:9999", "i2");
    EXPECT_EQ(screen().message, "本机工作区地址核验失败。");
    EXPECT_EQ(app().connection->origin->text(), Url::parse("http://127.0.0.1:18431")->text());
    EXPECT_EQ(app().connection->serviceInstance, std::optional<std::string>("i1"));
    EXPECT_EQ(shell.fakes.http.requests().size(), requestsBefore);
    EXPECT_EQ(web().loads.size(), loadsBefore);
}

TEST_F(ServiceMessages, ConnectionProgressAndErrorReachTheScreenBeforeTheLoad) {
    launch();
    struct Case {
        std::string json;
        std::string shown;
        bool failure;
    };
    const Case cases[] = {
        {R"({"type":"connection","state":"x","message":"连接中"})", "连接中", false},
        {R"({"type":"connection"})", "正在重新连接本机服务…", false},
        {R"({"type":"progress"})", "正在准备应用…", false},
        {R"({"type":"progress","message":42})", "正在准备应用…", false},
        {R"({"type":"error","message":"服务说明"})", "服务说明", true},
        {R"({"type":"error"})", "本机服务已中断，原数据已保留。", true},
        {R"({"type":"task_stop_accepted"})", "停止请求已受理，正在核对原任务结果。", false},
    };
    for (const auto& c : cases) {
        say(c.json);
        EXPECT_EQ(screen().message, c.shown) << c.json;
        EXPECT_EQ(screen().messageColor == MusicLaunchView::failureMessageColor, c.failure) << c.json;
    }
}

TEST_F(ServiceMessages, ProgressIsCutToEightHundredCharacters) {
    launch();
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "音";
    say(Json{{"type", "progress"}, {"message", text}}.dump());
    std::string expected;
    for (int i = 0; i < 800; ++i)
        expected += "音";
    EXPECT_EQ(screen().message, expected);
}

TEST_F(ServiceMessages, UnknownOrTypelessMessagesAndWrongCaseDoNothing) {
    launch();
    const auto renders = shell.surface().renders.size();
    for (const char* json : {R"({"type":"READY","origin":"http://127.0.0.1:1"})", R"({"kind":"error"})",
                             R"({"type":7})", R"({"type":"something_new"})", R"({"type":"lifecycle","active_tasks":3})"})
        say(json);
    EXPECT_EQ(shell.surface().renders.size(), renders);
    EXPECT_EQ(shell.fakes.ui.alertsFake.shown.size(), 0u);
}

TEST_F(ServiceMessages, StopResultAndStorageUpdatedShowSheets) {
    launch();
    say(R"({"type":"task_stop_result","confirmed":true})");
    say(R"({"type":"task_stop_result"})");
    say(R"({"type":"task_stop_result","confirmed":"yes"})");
    say(R"({"type":"storage_updated"})");
    const auto& shown = shell.fakes.ui.alertsFake.shown;
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].spec.messageText, "本机模型进程已停止");
    EXPECT_EQ(shown[1].spec.messageText, "停止结果待核对");
    EXPECT_EQ(shown[2].spec.messageText, "停止结果待核对");
    EXPECT_EQ(shown[0].spec.informativeText, "已有作品和处理结果保留。工作区连接恢复后会核对原任务，请勿重复提交。");
    EXPECT_EQ(shown[0].spec.buttons, std::vector<std::string>{"好"});
    EXPECT_EQ(shown[0].spec.presentation, AlertPresentation::Sheet);
    EXPECT_EQ(shown[3].spec.messageText, "模型存储位置已更新");
    EXPECT_EQ(shown[3].spec.informativeText, "新模型将自动下载到所选位置。已校验的原模型和作品保留。");
    EXPECT_FALSE(screen().visible) << "storage_updated dismisses the launch screen";
}

TEST_F(ServiceMessages, ConfirmationRequiredStartsTheStopRunOnlyWhenAccepted) {
    launch();
    shell.fakes.ui.alertsFake.answerWithButton(1);
    say(R"({"type":"confirmation_required","message":"有任务在运行"})");
    const auto& first = shell.fakes.ui.alertsFake.shown.back().spec;
    EXPECT_EQ(first.presentation, AlertPresentation::ApplicationModal);
    EXPECT_EQ(first.messageText, "停止任务并安装新版？");
    EXPECT_EQ(first.informativeText, "有任务在运行");
    EXPECT_EQ(first.buttons, (std::vector<std::string>{"停止任务并升级", "取消"}));
    shell.drain();
    EXPECT_EQ(processes().created.size(), 1u);

    shell.fakes.ui.alertsFake.answerWithButton(0);
    say(R"({"type":"confirmation_required"})");
    EXPECT_EQ(shell.fakes.ui.alertsFake.shown.back().spec.informativeText, "原任务和作品会保留。");
    shell.drain();
    ASSERT_EQ(processes().created.size(), 2u);
    EXPECT_EQ(worker().spec().arguments.back(), "--stop-tasks");
}

TEST_F(ServiceMessages, StorageRequiredOpensTheWorkspacePanelWithTheSuggestion) {
    launch();
    say(R"({"type":"storage_required","suggested_directory":"/home/u/Music/Lirano Music"})");
    ASSERT_EQ(shell.fakes.ui.panelsFake.folderPanels.size(), 1u);
    const auto& panel = shell.fakes.ui.panelsFake.folderPanels[0];
    EXPECT_EQ(panel.title, "确认本机工作数据位置");
    EXPECT_EQ(panel.directory, std::optional<std::filesystem::path>("/home/u/Music"));
}

TEST_F(ServiceMessages, WhileQuittingOnlyStoppedAndHelperMessagesCount) {
    launch();
    auto* startupRun = &worker();
    StateForTests::write(app().quit).quitting = true;
    StateForTests::write(app().quit).quitPhase = QuitPhase::Shutdown;
    const auto renders = shell.surface().renders.size();
    say(R"({"type":"connection","message":"x"})", startupRun);
    say(R"({"type":"error","message":"x"})", startupRun);
    EXPECT_EQ(shell.surface().renders.size(), renders) << "the startup run is ignored during a quit";
    EXPECT_NE(screen().message, "x");

    // The quit's own run is a helper run: its messages count.
    app().startWorker({"--quit"});
    auto* quitRun = &worker();
    ASSERT_NE(quitRun, startupRun);
    say(R"({"type":"connection","message":"正在保存任务"})", quitRun);
    EXPECT_GT(shell.surface().renders.size(), renders);
    EXPECT_EQ(screen().message, "正在保存任务");
    EXPECT_FALSE(app().quit->quitFinished);

    say(R"({"type":"connection","stopped":true})", startupRun);
    EXPECT_TRUE(app().quit->quitFinished) << "stopped true ends the quit whatever the run";
}

TEST_F(ServiceMessages, StoppedOutsideAQuitIsAnOrdinaryMessage) {
    launch();
    say(R"({"type":"progress","message":"p","stopped":true})");
    EXPECT_FALSE(app().quit->quitFinished);
    EXPECT_EQ(screen().message, "p");
}

TEST_F(ServiceMessages, NothingCountsDuringOrAfterAnUninstall) {
    launch();
    for (int phase = 0; phase < 2; ++phase) {
        StateForTests::write(app().uninstall).uninstalling = phase == 0;
        StateForTests::write(app().uninstall).uninstallCompleted = phase == 1;
        StateForTests::write(app().quit).quitting = true;
        const auto renders = shell.surface().renders.size();
        say(R"({"type":"error","message":"x","stopped":true})");
        ready();
        EXPECT_EQ(shell.surface().renders.size(), renders);
        EXPECT_FALSE(app().quit->quitFinished);
        EXPECT_FALSE(app().connection->workspaceReady);
    }
}

TEST_F(ServiceMessages, StartupRecoveryOnlyFromTheFirstRunBeforeReady) {
    const std::string known = "这个安装包无法验证原工作区的发行签名。你可以打开与原工作区匹配的已验证版本。";
    struct Case {
        const char* name;
        std::string json;
        bool fromRunWorker;
        bool afterReady;
        bool offered;
    };
    const Case cases[] = {
        {"offered", Json{{"type", "startup_recovery"}, {"application", "/Applications/Old.app"}, {"message", known}}.dump(), false, false, true},
        {"from a --run worker", Json{{"type", "startup_recovery"}, {"application", "/Applications/Old.app"}, {"message", known}}.dump(), true, false, false},
        {"after ready", Json{{"type", "startup_recovery"}, {"application", "/Applications/Old.app"}, {"message", known}}.dump(), false, true, false},
        {"no application", Json{{"type", "startup_recovery"}, {"message", known}}.dump(), false, false, false},
        {"no message", Json{{"type", "startup_recovery"}, {"application", "/Applications/Old.app"}}.dump(), false, false, false},
    };
    for (const auto& c : cases) {
        ShellHarness fresh;
        fresh.fakes.http.responder = [](const HttpRequest&) { return Result<HttpResponse>(FakeHttpClient::response(200, "{}")); };
        fresh.launch();
        auto* process = fresh.fakes.fakeProcesses.last();
        if (c.afterReady) {
            process->writeStandardOutput("LIRANO_DESKTOP {\"type\":\"ready\",\"origin\":\"http://127.0.0.1:5\"}\n");
            fresh.drain();
        }
        if (c.fromRunWorker) {
            process->exit(1);
            fresh.drain();
            fresh.app->startWorker({"--run"});
            process = fresh.fakes.fakeProcesses.last();
        }
        process->writeStandardOutput("LIRANO_DESKTOP " + c.json + "\n");
        fresh.drain();
        EXPECT_EQ(fresh.fakes.ui.alertsFake.shown.size(), c.offered ? 1u : 0u) << c.name;
        if (c.offered) {
            EXPECT_EQ(fresh.fakes.ui.alertsFake.shown[0].spec.informativeText, known) << c.name;
        }
    }
}

}  // namespace
}  // namespace lirano::testing
