// The shell against the real reference service: real node processes, real
// loopback HTTP, the fake user interface.
#include <signal.h>

#include <cstdio>

#include "ServiceIntegrationSupport.h"

namespace lirano::testing {
namespace {

// Keeps the fraction, so 1500 microseconds gives 1.5; a cast to whole milliseconds would give 1.
double milliseconds(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class ReferenceService : public RealServiceTest {};

TEST_F(ReferenceService, LaunchReadyAttachLoad) {
    const auto workspace = chooseStorageOnce();
    start();
    ASSERT_TRUE(waitFor([&] { return app().connection->workspaceLoaded; })) << "last message: " << screen().message;
    EXPECT_FALSE(screen().visible);
    EXPECT_TRUE(app().connection->lifecycleAttached);
    EXPECT_FALSE(app().connection->navigationFailed);
    ASSERT_TRUE(app().connection->origin);
    EXPECT_EQ(app().connection->origin->host(), std::optional<std::string>("127.0.0.1"));

    // The storage question went to a --storage-directory run with the derived folder.
    ASSERT_EQ(shell.fakes.ui.panelsFake.folderPanels.size(), 1u);
    bool storageRun = false;
    for (const auto& worker : app().serviceRun->workers) {
        const auto& arguments = worker->spec().arguments;
        storageRun = storageRun || (arguments.size() == 4 && arguments[2] == "--storage-directory" && arguments[3] == workspace.string());
    }
    EXPECT_TRUE(storageRun);
    EXPECT_TRUE(std::filesystem::exists(workspace / "workspace.json"));

    // The service took this process as its lifecycle owner.
    EXPECT_TRUE(waitFor([&] {
        return readFile(serviceLog()).find("lifecycle owner is now " + std::to_string(::getpid())) != std::string::npos;
    }, std::chrono::seconds(5)));

    // From the ready line to the load: only the attach round trip.
    const auto ready = launcher.readyTimes();
    const auto calls = http.calls();
    ASSERT_FALSE(ready.empty());
    ASSERT_FALSE(loadCalls.empty());
    const TimingHttpClient::Call* attach = nullptr;
    for (const auto& call : calls)
        if (call.body.find("music.runtime.lifecycle.attach") != std::string::npos)
            attach = &call;
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->status, 200);
    const double readyToAttach = milliseconds(attach->sent - ready.back());
    const double roundTrip = milliseconds(attach->answered - attach->sent);
    const double attachToLoad = milliseconds(loadCalls.front() - attach->answered);
    std::printf("ready->attach sent %.3f ms, attach round trip %.3f ms, attach answer->load %.3f ms, ready->load %.3f ms\n",
                readyToAttach, roundTrip, attachToLoad, milliseconds(loadCalls.front() - ready.back()));
    RecordProperty("ready_to_attach_ms", std::to_string(readyToAttach));
    RecordProperty("attach_round_trip_ms", std::to_string(roundTrip));
    RecordProperty("attach_to_load_ms", std::to_string(attachToLoad));
}

TEST_F(ReferenceService, ReconnectsAfterTheServiceIsKilled) {
    chooseStorageOnce();
    start();
    ASSERT_TRUE(waitFor([&] { return app().connection->workspaceLoaded; })) << screen().message;
    const auto firstOrigin = *app().connection->origin;
    auto first = app().serviceRun->connectionWorker;
    ASSERT_TRUE(first && first->running());

    ::kill(first->processIdentifier(), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return screen().visible; }));
    EXPECT_EQ(screen().message, "本机服务连接已中断，作品和任务已保留。请点击重新连接。");
    EXPECT_FALSE(screen().retryHidden);
    EXPECT_EQ(app().serviceRun->connectionWorker, nullptr);

    shell.surface().pressRetry();
    ASSERT_NE(app().serviceRun->connectionWorker, nullptr);
    EXPECT_NE(app().serviceRun->connectionWorker, first);
    EXPECT_EQ(app().serviceRun->connectionWorker->spec().arguments.back(), "--run");
    ASSERT_TRUE(waitFor([&] { return shell.webView().loads.size() == 2 && !shell.webView().loading; })) << screen().message;
    EXPECT_FALSE(screen().visible);
    EXPECT_FALSE(*app().connection->origin == firstOrigin) << "the new service listens elsewhere";
    EXPECT_EQ(shell.webView().loads.back().url.text(), app().connection->origin->text()) << "the new origin is loaded";
    EXPECT_FALSE(app().connection->navigationFailed);

    // With the worker alive, reconnecting only checks and re-attaches: "connected".
    const auto loads = shell.webView().loads.size();
    app().reconnectWorkspace();
    ASSERT_TRUE(waitFor([&] {
        auto events = shell.webView().connectionEvents();
        return !events.empty() && events.back().value("state", "") == "connected";
    }));
    EXPECT_EQ(shell.webView().loads.size(), loads);
    EXPECT_EQ(shell.webView().connectionEvents().back().value("message", ""), "本机服务已重新连接。");
}

TEST_F(ReferenceService, AnEndedPageProcessComesBackWithoutARestart) {
    chooseStorageOnce();
    start();
    ASSERT_TRUE(waitFor([&] { return app().connection->workspaceLoaded; }));
    const auto workers = app().serviceRun->workers.size();
    shell.webView().terminateContentProcess();
    ASSERT_TRUE(waitFor([&] { return !app().connection->navigationFailed; }));
    EXPECT_EQ(app().serviceRun->workers.size(), workers);
    EXPECT_EQ(shell.webView().connectionEvents().front().value("state", ""), "reconnecting");
}

TEST_F(ReferenceService, StartupRecoveryOffersTheRecordedCopy) {
    // A workspace set up by an earlier copy whose signing key this release does not know.
    const auto workspace = shell.root / "Music" / "Lirano Music";
    const auto earlier = shell.root / "Applications" / "Lirano Music.app";
    std::filesystem::create_directories(workspace);
    std::filesystem::create_directories(earlier / "Contents");
    const auto dataRoot = shell.container / "Lirano Music Service";
    std::filesystem::create_directories(dataRoot);
    std::filesystem::permissions(dataRoot, std::filesystem::perms::owner_all);
    std::ofstream(dataRoot / "config.json") << Json{{"schema", "music.service-config/v1"},
                                                   {"workspace_directory", workspace.string()},
                                                   {"models_directory", nullptr}}.dump();
    std::ofstream(workspace / "workspace.json")
        << Json{{"schema", "music.workspace/v1"}, {"id", "0f6c1c1e-8d4a-4a53-9d1b-2b1f0e0c7a11"},
                {"created_at", "2024-01-01T00:00:00.000Z"},
                {"release", {{"version", "0.9.0"}, {"key_id", "retired-key"}, {"application", earlier.string()}}}}
               .dump();
    const auto before = readFile(workspace / "workspace.json");
    shell.fakes.workspace.instanceResult = earlier;
    shell.fakes.ui.alertsFake.answerWithButton(0);
    start();
    ASSERT_TRUE(waitFor([&] { return app().recovery->startupHandedOff; })) << screen().message;
    ASSERT_EQ(shell.fakes.ui.alertsFake.shown.size(), 1u);
    EXPECT_EQ(shell.fakes.ui.alertsFake.shown[0].spec.informativeText,
              "这个安装包无法验证原工作区的发行签名。你可以打开与原工作区匹配的已验证版本。");
    EXPECT_EQ(shell.fakes.workspace.openedInstances, std::vector<std::filesystem::path>{earlier});
    EXPECT_EQ(shell.fakes.workspace.terminations, 1) << "the hand-over ends this copy at once";
    EXPECT_FALSE(app().connection->workspaceReady);
    EXPECT_EQ(readFile(workspace / "workspace.json"), before) << "the workspace is not touched";
}

TEST_F(ReferenceService, ModelStorageMoveReportsStorageUpdated) {
    chooseStorageOnce();
    start();
    ASSERT_TRUE(waitFor([&] { return app().connection->workspaceLoaded; }));
    const auto models = shell.root / "Disk";
    std::filesystem::create_directories(models);
    shell.fakes.ui.panelsFake.folderScript.push_back(models);
    shell.fakes.ui.menusFake.choose("chooseModelLocation");
    ASSERT_TRUE(waitFor([&] { return !shell.fakes.ui.alertsFake.shown.empty(); })) << screen().message;
    EXPECT_EQ(shell.fakes.ui.alertsFake.shown[0].spec.messageText, "模型存储位置已更新");
    EXPECT_TRUE(std::filesystem::exists(models / "Lirano Music Models"));
}

}  // namespace
}  // namespace lirano::testing
