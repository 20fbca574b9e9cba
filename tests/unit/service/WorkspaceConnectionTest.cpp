/*
 * Follows the connection between the shell and the page from the worker's ready line to recovery
 * after failures. A ready line makes the shell attach as lifecycle owner over HTTP and only then
 * load the page, and the finished load hides the launch screen and stops a 30 second deadline.
 * After that, trouble is reported to the page as events or covers it with the launch screen,
 * depending on whether a retry is offered. Tests steer this by speaking as the worker, changing
 * the HTTP answers, finishing or failing loads by hand and advancing the fake clock.
 */
#include "SupervisionFixture.h"

namespace lirano::testing {
namespace {

class WorkspaceConnection : public SupervisionTest {};

// Dereferences the parse result without a check, so pass only text that is a valid URL.
Url url(const std::string& text) { return *Url::parse(text); }

TEST_F(WorkspaceConnection, ReadyAttachesThenLoadsAndTheFirstPageDismissesTheScreen) {
    launch();
    ready();
    EXPECT_TRUE(app().connection->workspaceReady);
    EXPECT_TRUE(app().connection->lifecycleAttached);
    // calls keeps only requests to /api/call, so a health check would not disturb the count.
    const auto attach = calls();
    ASSERT_EQ(attach.size(), 1u);
    EXPECT_EQ(attach[0].method, "POST");
    EXPECT_EQ(attach[0].url, "http://127.0.0.1:18431/api/call");
    EXPECT_DOUBLE_EQ(attach[0].timeoutSeconds, 20);
    EXPECT_EQ(attach[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                     {"Content-Type", "application/json"}, {"Origin", "http://127.0.0.1:18431"}}));
    // Compared as parsed JSON, so the order of the keys does not matter. The pid is the one the
    // worker is also given in its environment as the owner.
    EXPECT_EQ(Json::parse(attach[0].body),
              (Json{{"capability", "music.runtime.lifecycle.attach"}, {"arguments", {{"pid", 4242}}}}));
    EXPECT_TRUE(shell.fakes.log.contains("Native lifecycle owner attached"));
    ASSERT_EQ(web().loads.size(), 1u);
    EXPECT_EQ(web().loads[0].url.text(), url("http://127.0.0.1:18431").text());
    EXPECT_DOUBLE_EQ(web().loads[0].timeoutSeconds, 60);
    EXPECT_EQ(screen().message, "正在打开创作空间…");
    EXPECT_EQ(app().launchView->phase(), 2);
    EXPECT_GE(shell.fakes.ui.window()->broughtToFront, 2);
    web().finishLoad();
    EXPECT_TRUE(app().connection->workspaceLoaded);
    EXPECT_FALSE(screen().visible);
    // The load deadline was a timer on this queue; finishing the page must cancel it, not just
    // make it harmless.
    EXPECT_EQ(shell.fakes.mainQueue.pendingTimers(), 0u);
}

// The start's figure: logged once, when the first page of the origin has
// loaded and the screen is gone, never for a later load.
TEST_F(WorkspaceConnection, TheFirstShownWorkspaceIsLoggedOnceWithTheTimeSinceProcessStart) {
    launch();
    ready();
    // Set after ready and before the load finishes, so the logged figure shows that the time is
    // read when the page appears.
    shell.fakes.system.sinceStartMs = 1234.5;
    web().finishLoad();
    ASSERT_FALSE(screen().visible);
    // Reads the log anew on each call, so it can be asked again after the second load.
    const auto shown = [&] {
        std::vector<RecordingLog::Entry> found;
        for (const auto& entry : shell.fakes.log.entries())
            if (entry.message.starts_with("Workspace shown"))
                found.push_back(entry);
        return found;
    };
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].message, "Workspace shown 1234.5 ms after process start");
    EXPECT_EQ(shown()[0].category, "lifecycle");
    EXPECT_EQ(shown()[0].level, LogLevel::Notice);
    shell.fakes.system.sinceStartMs = 9000;
    // Another page of the same origin. Its load finishes normally but is no longer the start, so
    // the count stays at one.
    app().loadWorkspace(url("http://127.0.0.1:18431/works"));
    web().finishLoad();
    EXPECT_EQ(shown().size(), 1u);
}

TEST_F(WorkspaceConnection, AFailedAttachStopsBeforeTheLoad) {
    // Has to be set before ready, because the attach request goes out while that line is handled.
    attachFails = true;
    launch();
    ready();
    EXPECT_FALSE(app().connection->lifecycleAttached);
    // The page must not open without a confirmed owner, so a failed attach ends the sequence
    // before any load.
    EXPECT_TRUE(web().loads.empty());
    EXPECT_EQ(screen().message, "退出保护连接尚未确认，请重新打开本机客户端。");
    EXPECT_FALSE(screen().retryHidden);
}

// A later "ready" while the page is loaded, by what changed.
TEST_F(WorkspaceConnection, LaterReadyMessages) {
    struct Case {
        const char* name;
        std::string origin, instance, version;
        std::string currentUrl;  // where the page is
        bool attaches;
        std::optional<std::string> reload;
    };
    // A changed instance alone needs a new attach but leaves the page in place. A new version
    // reloads the page where it is, at /works. A new origin makes the old address useless, so the
    // root of the new one is loaded, here port 18500 instead of 18431. With nothing changed there
    // is only the notice.
    const Case cases[] = {
        {"same origin and instance", "http://127.0.0.1:18431", "i1", "1.0.0", "http://127.0.0.1:18431/works", false, std::nullopt},
        {"new instance, same version", "http://127.0.0.1:18431", "i2", "1.0.0", "http://127.0.0.1:18431/works", true, std::nullopt},
        {"new version", "http://127.0.0.1:18431", "i2", "1.1.0", "http://127.0.0.1:18431/works", true, "http://127.0.0.1:18431/works"},
        {"new origin", "http://127.0.0.1:18500", "i2", "1.0.0", "http://127.0.0.1:18431/works", true, "http://127.0.0.1:18500/"},
    };
    for (const auto& c : cases) {
        ShellHarness fresh;
        // Replaces the harness's responder, since this test uses a fresh shell and not the
        // fixture's.
        fresh.fakes.http.responder = [](const HttpRequest&) { return Result<HttpResponse>(FakeHttpClient::response(200, "{}")); };
        fresh.launch();
        auto& process = *fresh.fakes.fakeProcesses.last();
        auto sayReady = [&](const std::string& origin, const std::string& instance, const std::string& version) {
            process.writeStandardOutput("LIRANO_DESKTOP " +
                                        Json{{"type", "ready"}, {"origin", origin}, {"instance", instance}, {"version", version}}.dump() +
                                        "\n");
            fresh.drain();
        };
        sayReady("http://127.0.0.1:18431", "i1", "1.0.0");
        auto& view = *fresh.fakes.ui.webView();
        view.finishLoad();
        // The page has moved on from the address first loaded. The reload target is taken from
        // here, which is why the new version row expects /works.
        view.currentUrl = url(c.currentUrl);
        // Both counts are taken after the first ready, so its attach and load are not mistaken for
        // those of the second.
        const auto requests = fresh.fakes.http.requests().size();
        const auto loads = view.loads.size();
        sayReady(c.origin, c.instance, c.version);
        EXPECT_EQ(fresh.fakes.http.requests().size(), requests + (c.attaches ? 1 : 0)) << c.name;
        if (c.reload) {
            ASSERT_EQ(view.loads.size(), loads + 1) << c.name;
            EXPECT_EQ(view.loads.back().url.text(), url(*c.reload).text()) << c.name;
            // A reload replaces the notice: the old page is about to go, so it is not told that
            // the connection is back.
            EXPECT_TRUE(view.connectionEvents().empty()) << c.name;
        } else {
            EXPECT_EQ(view.loads.size(), loads) << c.name;
            ASSERT_EQ(view.connectionEvents().size(), 1u) << c.name;
            EXPECT_EQ(view.connectionEvents()[0], (Json{{"state", "connected"}, {"message", "本机服务已重新连接。"}})) << c.name;
        }
        EXPECT_FALSE(fresh.screen().visible) << c.name;
        EXPECT_EQ(fresh.app->connection->serviceInstance, std::optional<std::string>(c.instance)) << c.name;
    }
}

TEST_F(WorkspaceConnection, TheLoadDeadlineFiresAfterThirtySecondsOfLoading) {
    launch();
    ready();
    // 29.9 seconds is just short of the deadline and the further 0.2 makes 30.1, so the two checks
    // enclose the limit.
    shell.fakes.mainQueue.advance(Seconds(29.9));
    EXPECT_FALSE(app().connection->navigationFailed);
    shell.fakes.mainQueue.advance(Seconds(0.2));
    EXPECT_TRUE(app().connection->navigationFailed);
    EXPECT_EQ(screen().message, "工作区连接时间较长，请重试连接。原任务已保留。");
    EXPECT_FALSE(screen().retryHidden);
}

TEST_F(WorkspaceConnection, AFinishAt29SecondsCancelsTheDeadlineButAForeignPageDoesNot) {
    launch();
    ready();
    shell.fakes.mainQueue.advance(Seconds(10));
    // A finished load of another origin is not the workspace, so it neither counts as loaded nor
    // stops the deadline.
    web().currentUrl = url("https://example.com/");
    web().finishLoad();
    EXPECT_FALSE(app().connection->workspaceLoaded);
    web().currentUrl = url("http://127.0.0.1:18431/");
    // The view has to look busy again, because the deadline ignores one that is no longer loading
    // and the last check would then prove nothing.
    web().loading = true;
    // 10 and 19 make 29 seconds, one before the deadline. The 5 after the finish bring the clock
    // to 34, where a deadline still pending would have fired.
    shell.fakes.mainQueue.advance(Seconds(19));
    web().finishLoad();
    EXPECT_TRUE(app().connection->workspaceLoaded);
    shell.fakes.mainQueue.advance(Seconds(5));
    EXPECT_FALSE(app().connection->navigationFailed);
}

TEST_F(WorkspaceConnection, TheDeadlineIgnoresAViewThatStoppedLoading) {
    launch();
    ready();
    web().loading = false;  // finished without a finish event (a download, say)
    // The deadline does fall due at 31 seconds, but it reports a failure only if the view is still
    // loading at that moment.
    shell.fakes.mainQueue.advance(Seconds(31));
    EXPECT_FALSE(app().connection->navigationFailed);
}

TEST_F(WorkspaceConnection, ProvisionalFailures) {
    loaded();
    // A cancelled load, as when another navigation takes over, is not a failure and leaves no
    // trace.
    web().failProvisionalLoad(Error::cancellation());
    EXPECT_FALSE(app().connection->navigationFailed);
    EXPECT_TRUE(events().empty());
    web().failProvisionalLoad(Error::make("WebKitNetworkError", 1, "refused"));
    EXPECT_TRUE(app().connection->navigationFailed);
    // With the page loaded the message goes to it as an event. The next test has the same error
    // before the first load, where only the launch screen can show it.
    EXPECT_EQ(events("message"), std::vector<std::string>{"正在恢复工作区连接，作品和任务记录已保留。"});
}

TEST_F(WorkspaceConnection, AProvisionalFailureBeforeTheLoadShowsRetry) {
    launch();
    ready();
    web().failProvisionalLoad(Error::make("WebKitNetworkError", 1, "refused"));
    EXPECT_EQ(screen().message, "正在恢复工作区连接，作品和任务记录已保留。");
    EXPECT_FALSE(screen().retryHidden);
    EXPECT_EQ(shell.fakes.mainQueue.pendingTimers(), 0u) << "the deadline was cancelled";
}

// Where the engine's sandboxed processes cannot start the load fails at
// once; the launch screen says why and what helps, and the reason is logged.
struct WebEngineFailureCase {
    const char* name;
    WebEngineFailure failure;
    const char* says;
};

class WebEngineFailures : public SupervisionTest, public ::testing::WithParamInterface<WebEngineFailureCase> {};

TEST_P(WebEngineFailures, AreExplainedOnTheLaunchScreen) {
    const auto& c = GetParam();
    launch();
    ready();
    // The kind of failure travels as the error code within the engine's own domain, and the
    // description is what ends up in the log.
    web().failProvisionalLoad(Error::make(kWebEngineDomain, static_cast<int>(c.failure), "bwrap: no"));
    EXPECT_NE(screen().message.find(c.says), std::string::npos) << screen().message;
    EXPECT_FALSE(screen().retryHidden);
    EXPECT_TRUE(app().connection->navigationFailed);
    // Checked in both directions: the two sandbox failures must be logged with their reason, and a
    // missing engine must not produce this entry.
    EXPECT_EQ(shell.fakes.log.contains("Web engine processes cannot start: bwrap: no"),
              c.failure != WebEngineFailure::Missing);
}

// The names become part of the test names, where gtest accepts no spaces or punctuation. The last
// row expects the general recovery text, because a missing engine has no explanation of its own
// here.
INSTANTIATE_TEST_SUITE_P(
    WorkspaceConnection, WebEngineFailures,
    ::testing::Values(WebEngineFailureCase{"NoNamespaces", WebEngineFailure::NoSandboxNamespaces, "需要非特权用户命名空间"},
                      WebEngineFailureCase{"EscapedBusPath", WebEngineFailure::EscapedBusPath, "XDG_RUNTIME_DIR"},
                      WebEngineFailureCase{"NoEngine", WebEngineFailure::Missing, "正在恢复工作区连接，作品和任务记录已保留。"}),
    [](const auto& info) { return std::string(info.param.name); });

// An English desktop reads the same failure in English.
class EnglishWebEngineFailure : public SupervisionTest {
protected:
    // Static because it runs while the base class is still being constructed, when no member of
    // this object may be used yet.
    static ShellOptions english() {
        ShellOptions options;
        options.translations = true;
        options.languages = {"en-GB"};
        return options;
    }
    EnglishWebEngineFailure() : SupervisionTest(english()) {}
};

TEST_F(EnglishWebEngineFailure, SpeaksTheInterfaceLanguage) {
    launch();
    // Fatal, so that a wrong language is reported as such and not as a wrong message further down.
    // The system asks for en-GB and the table answers with en.
    ASSERT_EQ(app().interfaceCopy.locale(), "en");
    ready();
    web().failProvisionalLoad(Error::make(kWebEngineDomain, static_cast<int>(WebEngineFailure::NoSandboxNamespaces), "x"));
    EXPECT_TRUE(screen().message.starts_with("The web engine cannot start")) << screen().message;
    EXPECT_NE(screen().message.find("unprivileged user namespaces"), std::string::npos) << screen().message;
}

TEST_F(WorkspaceConnection, AnEndedPageProcessReloadsTheCurrentPageWhenTheServiceAnswers) {
    loaded();
    // The reload has to return to this page and not to the origin, so the address must differ from
    // the one first loaded.
    web().currentUrl = url("http://127.0.0.1:18431/tasks");
    web().terminateContentProcess();
    shell.drain();
    EXPECT_EQ(events("message"), std::vector<std::string>{"正在恢复制作页面，原任务已保留。"});
    // One load from the start and one reload. It is sent only after the service has answered the
    // health check with 200.
    ASSERT_EQ(web().loads.size(), 2u);
    EXPECT_EQ(web().loads.back().url.text(), "http://127.0.0.1:18431/tasks");

    healthStatus = 204;  // counts as a failure
    web().terminateContentProcess();
    shell.drain();
    // Still two: without a healthy service the page is not reloaded, even though 204 is a success
    // status in HTTP.
    EXPECT_EQ(web().loads.size(), 2u);
}

TEST_F(WorkspaceConnection, ReconnectWithARunningWorker) {
    loaded();
    // The worker is running but its service answers badly, so the page first hears of the attempt
    // and then of its failure.
    healthStatus = 500;
    app().reconnectWorkspace();
    shell.drain();
    EXPECT_EQ(events("message"), (std::vector<std::string>{"正在重新连接本机服务，原任务已保留。",
                                                            "本机服务正在恢复连接，请稍后重试。作品和任务已保留。"}));
    healthStatus = 200;
    const auto attaches = calls().size();
    app().reconnectWorkspace();
    shell.drain();
    // Success attaches again even though the origin is the same, and the process count below shows
    // that the running worker is kept.
    EXPECT_EQ(calls().size(), attaches + 1);
    EXPECT_EQ(events().back(), "connected");
    EXPECT_EQ(processes().created.size(), 1u);
    // After a failed load the reconnection reloads instead.
    web().failProvisionalLoad(Error::make("x", 1, "y"));
    // With no current page to return to, the reload falls back to the origin.
    web().currentUrl.reset();
    app().reconnectWorkspace();
    shell.drain();
    EXPECT_EQ(web().loads.back().url.text(), app().connection->origin->text());
}

TEST_F(WorkspaceConnection, ReconnectWithoutAWorkerStartsTheRightRun) {
    launch();
    worker().exit(1);
    shell.drain();
    // Goes through the button on the launch screen; further down reconnectWorkspace is called
    // directly.
    shell.surface().pressRetry();
    ASSERT_EQ(processes().created.size(), 2u);
    // Two arguments are just the script and the resources folder. Once a worker has been ready,
    // the same request adds --run instead, as the end of this test shows.
    EXPECT_TRUE(worker().spec().arguments.size() == 2) << "no ready yet: the start run again";
    EXPECT_TRUE(screen().retryHidden);
    ready();
    // Ends cleanly, yet the run after it is still a reconnection, because what counts is that
    // ready was seen.
    worker().exit(0);
    shell.drain();
    app().reconnectWorkspace();
    ASSERT_EQ(processes().created.size(), 3u);
    EXPECT_EQ(worker().spec().arguments.back(), "--run");
}

TEST_F(WorkspaceConnection, NothingHappensWhileQuitting) {
    loaded();
    StateForTests::write(app().quit).quitting = true;
    app().reconnectWorkspace();
    web().terminateContentProcess();
    EXPECT_TRUE(events().empty());
    // The one request is the attach made while loading, so neither call sent a health check.
    EXPECT_EQ(shell.fakes.http.requests().size(), 1u);
}

TEST_F(WorkspaceConnection, PingAndLocalCallWithoutAnOriginCompleteAtOnce) {
    // No ready line follows, so no origin is known and neither call has an address to go to.
    launch();
    std::optional<Error> ping, call;
    app().pingWorkspace([&](Status result) { ping = result.error(); });
    app().localCall("music.runtime.tasks.list", Json::object(), 3, [&](Result<Json> result) { call = result.error(); });
    // There is no drain before this line. A callback that went through the queue would not have
    // run yet and would fail here.
    ASSERT_TRUE(ping && call) << "both completed before returning";
    // The two calls report different domains and codes, so a caller can tell which of them lacked
    // its origin.
    EXPECT_EQ(ping->domain, "LiranoConnection");
    EXPECT_EQ(ping->code, 1);
    EXPECT_EQ(call->domain, "LiranoLifecycle");
    EXPECT_EQ(call->code, 2);
    EXPECT_TRUE(shell.fakes.http.requests().empty());
}

TEST_F(WorkspaceConnection, LocalCallAnswers) {
    launch();
    // Written directly with a final slash, so that the header check at the end can show that the
    // slash is removed.
    StateForTests::write(app().connection).origin = url("http://127.0.0.1:18431/");
    struct Case {
        Result<HttpResponse> answer;
        bool succeeds;
        int code;
    };
    // Statuses up to 299 are accepted and 300 is not. The body must be a JSON object or array:
    // "true" parses but is refused with the same code 1 as an empty or broken body. A transport
    // failure keeps its own code, here 28.
    const Case cases[] = {
        {FakeHttpClient::response(200, R"({"a":1})"), true, 0},
        {FakeHttpClient::response(299, R"([1,2])"), true, 0},
        {FakeHttpClient::response(200, "true"), false, 1},
        {FakeHttpClient::response(200, ""), false, 1},
        {FakeHttpClient::response(200, "{"), false, 1},
        {FakeHttpClient::response(300, "{}"), false, 1},
        {FakeHttpClient::response(500, "{}"), false, 1},
        {fail("LiranoHttp", 28, "timed out"), false, 28},
    };
    // Without a responder a request stays open until respond is called, which gives the test a
    // moment to see that no answer has come yet.
    shell.fakes.http.responder = nullptr;
    for (const auto& c : cases) {
        std::optional<Result<Json>> got;
        app().localCall("music.runtime.tasks.list", Json::object(), 3, [&](Result<Json> result) { got = std::move(result); });
        EXPECT_FALSE(got) << "answers come through the main queue";
        shell.fakes.http.respond(c.answer);
        shell.drain();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(got->error().code, c.code);
        }
    }
    // The last row failed, but its request was still sent and recorded in full.
    const auto sent = shell.fakes.http.requests().back();
    EXPECT_EQ(sent.headers.back(), (std::pair<std::string, std::string>{"Origin", "http://127.0.0.1:18431"}))
        << "the final slash of the origin is not part of the header";
    EXPECT_DOUBLE_EQ(sent.timeoutSeconds, 3);
    EXPECT_EQ(Json::parse(sent.body), (Json{{"capability", "music.runtime.tasks.list"}, {"arguments", Json::object()}}));
}

TEST_F(WorkspaceConnection, ShowErrorByState) {
    loaded();
    // Without a retry the message can live inside the page. With one, as below, the launch screen
    // must cover the page, because the button is on that screen.
    app().showError("页面通知", RetryAvailable::No);
    EXPECT_FALSE(screen().visible);
    EXPECT_EQ(events("message").back(), "页面通知");
    app().showError("覆盖页面", RetryAvailable::Yes);
    EXPECT_TRUE(screen().visible);
    EXPECT_EQ(screen().message, "覆盖页面");
    EXPECT_FALSE(screen().retryHidden);
    // During an uninstall even an error that offers a retry is dropped, so the render count must
    // not move.
    StateForTests::write(app().uninstall).uninstalling = true;
    const auto renders = shell.surface().renders.size();
    app().showError("卸载中", RetryAvailable::Yes);
    EXPECT_EQ(shell.surface().renders.size(), renders);
}

// The network or digest library turned out missing on first use: the launch
// screen says so (in the interface language: the table's row), later failures (which it
// causes) do not hide it, and the program goes on. Once the page is there,
// an alert says it and the page stays.
TEST_F(WorkspaceConnection, AMissingSystemLibraryIsTheFailureShown) {
    const std::string chinese =
        "本机缺少Lirano Music所需的系统组件 libcurl.so.4，需要它的功能暂时无法使用。作品和设置均已保留，请安装该组件后重新打开Lirano Music。";
    launch();
    app().libraryMissing("libcurl.so.4");
    EXPECT_TRUE(screen().visible);
    EXPECT_EQ(screen().message, chinese);
    EXPECT_FALSE(screen().retryHidden);
    EXPECT_TRUE(shell.fakes.log.contains("A system library is missing: libcurl.so.4"));
    // Normally this would replace the message on the screen, since no page is loaded yet.
    app().showError("退出保护连接尚未确认，请重新打开本机客户端。", RetryAvailable::No);
    EXPECT_EQ(screen().message, chinese) << "a failure it caused does not hide the cause";
    app().libraryMissing("libcrypto.so.3");
    EXPECT_EQ(screen().message, chinese) << "the first one found is the one shown";

}

TEST_F(WorkspaceConnection, AMissingLibraryAfterThePageLoadedIsAnAlertOverThePage) {
    loaded();
    app().libraryMissing("libcrypto.so.3");
    EXPECT_FALSE(screen().visible);
    ASSERT_EQ(shell.fakes.ui.alertsFake.shown.size(), 1u);
    // The reference points into the list of alerts; the assertion above keeps back from being
    // called on an empty one.
    const auto& alert = shell.fakes.ui.alertsFake.shown.back().spec;
    EXPECT_NE(alert.messageText.find("libcrypto.so.3"), std::string::npos);
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"好"});
    // Attached to the window as a sheet, so that it belongs to the page it lies over.
    EXPECT_EQ(alert.sheetWindow, shell.fakes.ui.window());
}

TEST_F(WorkspaceConnection, ConnectionEventScriptIsExact) {
    loaded();
    app().connectionNotice("stopping", "引号\"和</script>");
    ASSERT_FALSE(web().evaluations.empty());
    // The keys come out in alphabetical order, so message is before state. The quotation mark is
    // escaped for the string, while the tag passes through unchanged because the text is run as a
    // script and not placed in HTML.
    EXPECT_EQ(web().evaluations.back().script,
              "window.dispatchEvent(new CustomEvent('lirano:connection',{detail:"
              "{\"message\":\"引号\\\"和</script>\",\"state\":\"stopping\"}}))");
    EXPECT_FALSE(web().evaluations.back().wantsResult);
    // Text that is not UTF-8 cannot become JSON: nothing is sent.
    const auto count = web().evaluations.size();
    // The byte 0xff occurs nowhere in UTF-8. The notice is dropped without an exception reaching
    // the caller.
    app().connectionNotice("x", "\xff");
    EXPECT_EQ(web().evaluations.size(), count);
}

TEST(SameOrigin, ComparesSchemeHostAndPort) {
    ShellHarness shell;
    auto& app = shell.make();
    // Before any ready there is no origin, and then no address counts as the same, not even the
    // later correct one.
    EXPECT_FALSE(app.sameOrigin(url("http://127.0.0.1:18431/")));
    StateForTests::write(app.connection).origin = url("http://127.0.0.1:18431");
    struct Case {
        const char* url;
        bool same;
    };
    // Path, query and fragment play no part. An address without a port means port 80 for http and
    // so differs from 18431. localhost is another host by name even where it leads to the same
    // machine, and a blob address has its own scheme although it contains the origin.
    const Case cases[] = {
        {"http://127.0.0.1:18431/works?id=1#x", true},
        {"http://127.0.0.1:18432/", false},
        {"http://127.0.0.1/", false},
        {"https://127.0.0.1:18431/", false},
        {"http://localhost:18431/", false},
        {"blob:http://127.0.0.1:18431/abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.sameOrigin(url(c.url)), c.same) << c.url;
}

}  // namespace
}  // namespace lirano::testing
