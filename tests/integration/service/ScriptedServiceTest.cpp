// The rare paths, with a scripted stand-in for the service run as a real
// node process: an error line then exit 1, and every case of the origin check.
#include "ServiceIntegrationSupport.h"

namespace lirano::testing {
namespace {

class ScriptedService : public RealServiceTest {
protected:
    ScriptedService() : RealServiceTest(false) {
        const char* source = std::getenv("LIRANO_SOURCE_DIR");
        std::filesystem::copy_file(std::filesystem::path(source ? source : ".") / "tests/fixtures/services/scripted-service.mjs",
                                   shell.resources / "desktop-entry.mjs", std::filesystem::copy_options::overwrite_existing);
    }
    // The steps of every run, or only of runs whose first argument is `run` with its dashes.
    void script(const Json& steps, const std::string& run = {}) {
        std::ofstream(shell.resources / (run.empty() ? "service-script.json" : "service-script-" + run + ".json")) << steps.dump();
    }
    static Json status(Json object) { return Json{{"status", std::move(object)}}; }
};

TEST_F(ScriptedService, AnErrorLineThenExitOneShowsOnlyTheServicesText) {
    script(Json::array({status({{"type", "progress"}, {"message", "正在校验应用文件…"}}),
                        status({{"type", "error"}, {"message", "应用文件校验失败，请重新安装。原作品和模型未修改。"}}), Json{{"exit", 1}}}));
    start();
    auto worker = app().serviceRun->connectionWorker;
    ASSERT_TRUE(waitFor([&] { return worker->terminationStatus().has_value() && !app().serviceRun->connectionWorker; }));
    shell.drain();
    EXPECT_EQ(worker->terminationStatus(), std::optional<int>(1));
    EXPECT_EQ(screen().message, "应用文件校验失败，请重新安装。原作品和模型未修改。");
    EXPECT_EQ(screen().messageColor, MusicLaunchView::failureMessageColor);
    EXPECT_FALSE(screen().retryHidden);
    for (const auto& state : shell.surface().renders)
        EXPECT_NE(state.message, "本机服务连接已中断，作品和任务已保留。请点击重新连接。");
}

TEST_F(ScriptedService, ACrashWithoutAnErrorLineShowsTheInterruption) {
    script(Json::array({status({{"type", "progress"}, {"message", "正在启动本机服务…"}}), Json{{"raw", "half a line"}}, Json{{"exit", 3}}}));
    start();
    ASSERT_TRUE(waitFor([&] { return screen().message == "本机服务连接已中断，作品和任务已保留。请点击重新连接。"; }))
        << screen().message;
    EXPECT_FALSE(screen().retryHidden);
}

TEST_F(ScriptedService, AHelperRunsErrorIsItsOwnText) {
    script(Json::array({status({{"type", "error"}, {"message", "本机服务没有响应，原作品和任务已保留。"}}), Json{{"exit", 1}}}),
           "stop-local-tasks");
    script(Json::array({Json{{"hold", true}}}));
    start();
    app().startWorker({"--stop-local-tasks"});
    auto helper = app().serviceRun->workers.back();
    ASSERT_TRUE(waitFor([&] { return helper->terminationStatus().has_value(); }));
    shell.drain();
    EXPECT_EQ(screen().message, "本机服务没有响应，原作品和任务已保留。");
    EXPECT_TRUE(app().serviceRun->connectionWorker && app().serviceRun->connectionWorker->running()) << "the connection worker is untouched";
}

TEST_F(ScriptedService, EveryOriginCase) {
    struct Case {
        const char* origin;
        bool accepted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1", true},
        {"http://127.0.0.1:1/", true},
        {"http://127.0.0.1", false},
        {"http://127.0.0.1:1/app", false},
        {"http://localhost:1", false},
        {"http://127.1:1", false},
        {"http://2130706433:1", false},
        {"http://[::1]:1", false},
        {"https://127.0.0.1:1", false},
        {"HTTP://127.0.0.1:1", false},
        {"http://user@127.0.0.1:1", false},
        {"http://user:secret@127.0.0.1:1", false},
        {"http://127.0.0.1:1@example.com", false},
        {"http://127.0.0.1:1?next=https://example.com", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        ShellHarness fresh(ShellOptions{.processes = ProcessMode::Real, .node = shippedNode(), .realHttp = true});
        const char* source = std::getenv("LIRANO_SOURCE_DIR");
        std::filesystem::copy_file(std::filesystem::path(source ? source : ".") / "tests/fixtures/services/scripted-service.mjs",
                                   fresh.resources / "desktop-entry.mjs", std::filesystem::copy_options::overwrite_existing);
        std::ofstream(fresh.resources / "service-script.json")
            << Json::array({status({{"type", "ready"}, {"origin", c.origin}, {"instance", "i"}}), Json{{"hold", true}}}).dump();
        fresh.launch();
        ASSERT_TRUE(fresh.fakes.mainQueue.runUntil([&] {
            return fresh.app->connection->workspaceReady || fresh.screen().message == "本机工作区地址核验失败。";
        })) << c.origin;
        EXPECT_EQ(fresh.app->connection->workspaceReady, c.accepted) << c.origin;
        if (c.accepted) {
            EXPECT_EQ(fresh.app->connection->origin->port(), std::optional<int>(1));
        } else {
            EXPECT_FALSE(fresh.app->connection->origin) << c.origin;
            EXPECT_TRUE(fresh.webView().loads.empty()) << c.origin;
        }
        fresh.shutdown();
    }
}

}  // namespace
}  // namespace lirano::testing
