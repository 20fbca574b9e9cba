/*
 * Checks the way from a quit request to the end of the application: query the unfinished tasks,
 * ask the user if needed, run the cleanup, then write a receipt and terminate. Tests prepare the
 * state through the harness, request a quit and feed in answers from the task list, service runs,
 * alerts or the clock; then they read the phase, receipt and termination count. Deadlines are
 * reached by advancing the fake main queue, not by waiting. Tables call fresh() for each row, so
 * that no quit state carries over. The download test near the end uses a real second thread and
 * its own process launcher.
 */
#include <atomic>
#include <functional>
#include <future>
#include <mutex>

#include "QuitHarness.h"
#include "runtime/NodeRuntime.h"
#include "web/ExportTransfer.h"

namespace lirano::testing {
namespace {

using Reply = MusicApplication::TerminateReply;

// The tests tell the two alerts apart by these titles: the first means that unfinished tasks are
// known, the second that the query gave no usable answer.
const char* const kBusyTitle = "保存任务并退出？";
const char* const kUnknownTitle = "本机服务暂时无响应，仍要退出？";
const char* const kShutdownText = "正在保存任务并释放本机模型…";

// The harness members are public, so the lambdas in the tables below can reach them through a
// reference to this fixture.
class QuitProtocol : public QuitHarness {};

TEST_F(QuitProtocol, TerminationGatesAnswerBeforeAnyQuitStarts) {
    struct Case {
        const char* name;
        std::function<void(MusicApplication&)> state;
        Reply reply;
        const char* phase;
    };
    // The first row sets both uninstall flags: completed has to win, because uninstalling alone
    // gives Cancel. The last three rows show when the full protocol is needed: a runtime path or a
    // service that was ready is enough on its own, and only with neither of them is the answer
    // Now.
    const Case cases[] = {
        {"uninstall completed", [](auto& a) { StateForTests::write(a.uninstall).uninstallCompleted = true; StateForTests::write(a.uninstall).uninstalling = true; }, Reply::Now, "idle"},
        {"start handed to another copy", [](auto& a) { StateForTests::write(a.recovery).startupHandedOff = true; }, Reply::Now, "idle"},
        {"uninstall running", [](auto& a) { StateForTests::write(a.uninstall).uninstalling = true; }, Reply::Cancel, "idle"},
        {"no runtime and never ready", [](auto& a) { StateForTests::write(a.serviceRun).runtimeNode.reset(); }, Reply::Now, "idle"},
        {"runtime present, never ready", [](auto&) {}, Reply::Later, "query"},
        {"ready without a runtime path", [](auto& a) { StateForTests::write(a.serviceRun).runtimeNode.reset(); StateForTests::write(a.connection).workspaceReady = true; }, Reply::Later, "query"},
    };
    for (const auto& c : cases) {
        fresh();
        c.state(*app);
        // Called directly and not through requestQuit, so that phase and generation are read
        // before any queued work runs.
        EXPECT_EQ(app->applicationShouldTerminate(), c.reply) << c.name;
        EXPECT_EQ(phaseText(app->quit->quitPhase), c.phase) << c.name;
        EXPECT_EQ(app->quit->quitting, c.reply == Reply::Later) << c.name;
        EXPECT_EQ(app->quit->quitGeneration, c.reply == Reply::Later ? 1 : 0) << c.name;
        // Queued work runs first, so a receipt written a step later would be noticed too.
        fake->mainQueue.runUntilIdle();
        EXPECT_FALSE(receipt()) << c.name;  // an immediate answer leaves no receipt
    }
}

TEST_F(QuitProtocol, TerminateEndsTheEventLoopOnlyWhenGranted) {
    // With no runtime and a service that was never ready, the gates answer Now and terminate ends
    // the event loop itself.
    StateForTests::write(app->serviceRun).runtimeNode.reset();
    app->terminate();
    EXPECT_EQ(fake->workspace.terminations, 1);

    fresh();
    // The gates answer Cancel here, so terminate must leave the event loop running.
    StateForTests::write(app->uninstall).uninstalling = true;
    app->terminate();
    EXPECT_EQ(fake->workspace.terminations, 0);

    fresh();
    serviceReady();
    app->terminate();
    fake->mainQueue.runUntilIdle();
    EXPECT_EQ(fake->workspace.terminations, 0);  // "later": the protocol answers
    EXPECT_EQ(phaseText(app->quit->quitPhase), "query");
}

TEST_F(QuitProtocol, EveryWayAQuitEndsWritesItsReceipt) {
    struct Case {
        const char* name;
        std::function<void(QuitProtocol&)> reach;    // from a fresh quit to the phase of the row
        const char* phase;
        std::function<void(QuitProtocol&)> trigger;
        bool confirmed;
        const char* reason;
    };
    const auto inQuery = [](QuitProtocol&) {};  // the task list never answers
    // A running task brings up the alert, and the quit then waits for the user.
    const auto inConfirming = [](QuitProtocol& t) {
        t.fake->http.respond(FakeHttpClient::response(200, R"([{"status":"running"}])"));
        t.fake->mainQueue.runUntilIdle();
    };
    // An empty task list needs no alert, so the quit goes straight on to the cleanup run.
    const auto inShutdown = [](QuitProtocol& t) {
        t.fake->http.respond(FakeHttpClient::response(200, "[]"));
        t.fake->mainQueue.runUntilIdle();
    };
    const auto stopped = [](QuitProtocol& t) { t.app->receive(Json{{"type", "lifecycle"}, {"stopped", true}}, false); };
    const auto stoppedOnQuitRun = [](QuitProtocol& t) {
        t.say(t.runs("--quit").at(0), R"({"type":"quit_complete","stopped":true})");
    };
    // Only a message with stopped set to true confirms the cleanup, whatever its type, its sender
    // or the phase it arrives in. A quit run that ends without sending one counts as failed, even
    // with exit status 0. The deadline row lies exactly on the limit of 21 s.
    const Case cases[] = {
        {"stopped true while querying", inQuery, "query", stopped, true, "runtime_receipt"},
        {"stopped true while the user decides", inConfirming, "confirming", stopped, true, "runtime_receipt"},
        {"stopped true from the quit run", inShutdown, "shutdown", stoppedOnQuitRun, true, "runtime_receipt"},
        {"stopped true from the start-up run", inShutdown, "shutdown",
         [](QuitProtocol& t) { t.app->receive(Json{{"type", "connection"}, {"stopped", true}}, true); }, true, "runtime_receipt"},
        {"21 s after the shutdown began", inShutdown, "shutdown", [](QuitProtocol& t) { t.fake->mainQueue.advance(Seconds(21)); },
         false, "cleanup_deadline"},
        {"quit run ended with 0", inShutdown, "shutdown", [](QuitProtocol& t) { t.runs("--quit").at(0)->exit(0); t.fake->mainQueue.runUntilIdle(); },
         false, "quit_helper_failed"},
        {"quit run ended with 1", inShutdown, "shutdown", [](QuitProtocol& t) { t.runs("--quit").at(0)->exit(1); t.fake->mainQueue.runUntilIdle(); },
         false, "quit_helper_failed"},
        {"failure display while shutting down", inShutdown, "shutdown",
         [](QuitProtocol& t) { t.app->showError("本机服务连接已中断，作品和任务已保留。请点击重新连接。", RetryAvailable::Yes); }, false,
         "component_unavailable"},
    };
    for (const auto& c : cases) {
        fresh();
        serviceReady();
        // No responder is set, so the task request stays open and each row decides how it is
        // answered.
        ASSERT_EQ(requestQuit(), Reply::Later);
        c.reach(*this);
        ASSERT_EQ(phaseText(app->quit->quitPhase), c.phase) << c.name;
        c.trigger(*this);
        EXPECT_EQ(phaseText(app->quit->quitPhase), "finished") << c.name;
        EXPECT_TRUE(app->quit->quitFinished) << c.name;
        EXPECT_EQ(fake->workspace.terminations, 1) << c.name;
        const auto written = receipt();
        ASSERT_TRUE(written) << c.name;
        EXPECT_EQ((*written)["reason"], c.reason) << c.name;
        EXPECT_EQ((*written)["cleanup_confirmed"], c.confirmed) << c.name;
        EXPECT_EQ((*written)["guardian_attached"], true) << c.name;
        // The log has to agree with the receipt, since it is a second record of the same outcome.
        EXPECT_TRUE(fake->log.contains(std::string("Native exit; cleanup confirmed: ") + (c.confirmed ? "true" : "false") +
                                      ", guardian attached: true"))
            << c.name;
        // Nothing later changes the outcome: no second receipt, no second termination.
        fake->mainQueue.advance(Seconds(60));
        // Asks for a second finish with a different reason. The receipt is then read from disk
        // again and must still hold the first reason.
        app->finishQuit(Confirmed::Yes, "late");
        EXPECT_EQ((*receipt())["reason"], c.reason) << c.name;
        EXPECT_EQ(fake->workspace.terminations, 1) << c.name;
    }
}

TEST_F(QuitProtocol, KeepingWorkingCancelsWithoutReceiptAndLateAnswersAreIgnored) {
    serviceReady();
    ASSERT_EQ(requestQuit(), Reply::Later);
    ASSERT_EQ(taskQueries(), 1u);
    // The query may take 5 s. After that, silence counts as an unknown answer and the user is
    // asked.
    fake->mainQueue.advance(Seconds(5));  // the task list stays silent
    ASSERT_EQ(phaseText(app->quit->quitPhase), "confirming");
    ASSERT_EQ(lastAlert()->spec.messageText, kUnknownTitle);
    // Return codes count up from the first button, so adding 1 picks the second one, which cancels
    // the quit.
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn + 1, {}});  // "继续制作"

    EXPECT_FALSE(app->quit->quitting);
    EXPECT_EQ(phaseText(app->quit->quitPhase), "idle");
    // Cancelling raises the generation as well, from 1 to 2, so answers still on their way to the
    // first quit can be recognised as stale.
    EXPECT_EQ(app->quit->quitGeneration, 2);
    // The service was ready and its page loaded, so the launch screen makes way for the page
    // again.
    EXPECT_TRUE(app->launchView->hidden());
    EXPECT_EQ(fake->workspace.terminations, 0);
    EXPECT_FALSE(receipt());

    // A second quit starts over at the query with a higher generation.
    ASSERT_EQ(requestQuit(), Reply::Later);
    EXPECT_EQ(app->quit->quitGeneration, 3);
    EXPECT_EQ(phaseText(app->quit->quitPhase), "query");
    ASSERT_EQ(taskQueries(), 2u);

    // The first quit's answer arrives now, late: it is not the second quit's answer.
    fake->http.respond(FakeHttpClient::response(200, "[]"));
    fake->mainQueue.runUntilIdle();
    EXPECT_EQ(phaseText(app->quit->quitPhase), "query");
    // Had the stale empty list been accepted, the cleanup would have started without asking,
    // although a task is running.
    EXPECT_TRUE(runs("--quit").empty());

    // This reply goes to the request that is still open, the one from the second quit.
    fake->http.respond(FakeHttpClient::response(200, R"([{"status":"running"}])"));
    fake->mainQueue.runUntilIdle();
    EXPECT_EQ(phaseText(app->quit->quitPhase), "confirming");
    EXPECT_EQ(lastAlert()->spec.messageText, kBusyTitle);
}

TEST_F(QuitProtocol, KeepingWorkingBeforeTheServiceWasReadyShowsTheStartText) {
    // The service was never ready and there is no origin, so the query goes through a service run
    // instead of HTTP.
    ASSERT_EQ(requestQuit(), Reply::Later);
    runs("--query").at(0)->exit(0);  // ended without answering: unknown
    fake->mainQueue.runUntilIdle();
    ASSERT_EQ(lastAlert()->spec.messageText, kUnknownTitle);
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn + 1, {}});
    // There is no loaded page to go back to, so the launch screen stays and starts over with its
    // first message and phase 0.
    EXPECT_FALSE(app->launchView->hidden());
    EXPECT_EQ(app->launchView->message(), "正在启动本机服务…");
    EXPECT_EQ(app->launchView->phase(), 0);
    EXPECT_FALSE(app->launchView->failed());
}

TEST_F(QuitProtocol, TheTaskListDecidesWhetherTheUserIsAsked) {
    struct Case {
        const char* name;
        std::string body;
        long status;
        const char* alert;  // nullptr: no alert, the shutdown starts at once
    };
    // Tasks that have finished or wait for a manual resume do not hold up the quit, but a task
    // without a status counts as unfinished. An answer that cannot be read as a list of objects is
    // unknown and never means "no tasks"; the same goes for an empty list that comes with status
    // 500.
    const Case cases[] = {
        {"no tasks", "[]", 200, nullptr},
        {"only finished tasks", R"([{"status":"complete"},{"status":"failed"},{"status":"cancelled"}])", 200, nullptr},
        {"unfinished tasks all wait for a manual resume", R"([{"status":"running","resume_required":true}])", 200, nullptr},
        {"a running task", R"([{"status":"running"}])", 200, kBusyTitle},
        {"a task without status", R"([{"id":"t1"}])", 200, kBusyTitle},
        {"an object instead of a list", R"({"tasks":[]})", 200, kUnknownTitle},
        {"a list with a non-object", R"([1])", 200, kUnknownTitle},
        {"garbage", "<html>", 200, kUnknownTitle},
        {"an HTTP error", "[]", 500, kUnknownTitle},
    };
    for (const auto& c : cases) {
        fresh();
        serviceReady();
        // The responder must be set before the request, so that the answer is handled within the
        // same run of the queue.
        answerTasks(c.body, c.status);
        ASSERT_EQ(requestQuit(), Reply::Later);
        if (!c.alert) {
            EXPECT_TRUE(fake->ui.alertsFake.shown.empty()) << c.name;
            EXPECT_EQ(phaseText(app->quit->quitPhase), "shutdown") << c.name;
            EXPECT_EQ(app->launchView->message(), kShutdownText) << c.name;
            EXPECT_FALSE(app->launchView->failed()) << c.name;
            EXPECT_EQ(runs("--quit").size(), 1u) << c.name;
        } else {
            ASSERT_EQ(fake->ui.alertsFake.shown.size(), 1u) << c.name;
            EXPECT_EQ(lastAlert()->spec.messageText, c.alert) << c.name;
            EXPECT_EQ(lastAlert()->spec.presentation, AlertPresentation::ApplicationModal) << c.name;
            EXPECT_EQ(phaseText(app->quit->quitPhase), "confirming") << c.name;
            // While the user is still deciding, no cleanup may have begun, as it would stop the
            // running task.
            EXPECT_TRUE(runs("--quit").empty()) << c.name;
        }
    }
}

TEST_F(QuitProtocol, TheTaskQueryGoesToTheLocalOriginWithItsTimeout) {
    serviceReady();
    ASSERT_EQ(requestQuit(), Reply::Later);
    const auto requests = fake->http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, "http://127.0.0.1:43110/api/call");
    // Shorter than the 5 s limit of the query step, so a request that times out can report before
    // that limit is reached.
    EXPECT_EQ(requests[0].timeoutSeconds, 3);
    // Both sides are parsed, so key order and spacing in the body do not matter.
    EXPECT_EQ(parseJson(requests[0].body), Json::parse(R"({"capability":"music.runtime.tasks.list","arguments":{}})"));
    // With an origin known, the service is asked directly and no query run is started.
    EXPECT_TRUE(runs("--query").empty());
}

TEST_F(QuitProtocol, AlertTextsFollowTheAnswerAndTheGuardian) {
    struct Case {
        const char* body;
        bool attached;
        std::string title;
        std::string detail;
    };
    const std::string manual = "\n\n未完成任务下次打开后需手动继续。已有作品和模型文件会保留。";
    // An empty object is not a list, so the last two rows get the unknown title. Between them only
    // the guardian differs: attached, the text says that it will clean up; not attached, it says
    // that the result cannot be confirmed.
    const Case cases[] = {
        {R"([{"status":"running"}])", true, kBusyTitle, "未完成任务将停止，下次打开后由你手动继续。已有作品和模型文件会保留。"},
        {"{}", true, kUnknownTitle, "将关闭客户端并由独立守护程序清理所属模型。" + manual},
        {"{}", false, kUnknownTitle, "当前无法确认本地服务的资源清理结果。未确认结果会记入本机诊断。" + manual},
    };
    for (const auto& c : cases) {
        fresh();
        serviceReady(c.attached);
        answerTasks(c.body);
        requestQuit();
        ASSERT_TRUE(lastAlert());
        EXPECT_EQ(lastAlert()->spec.messageText, c.title);
        EXPECT_EQ(lastAlert()->spec.informativeText, c.detail);
        // The order matters, because the answer is given by button position: the first one quits
        // and the second one keeps working.
        EXPECT_EQ(lastAlert()->spec.buttons, (std::vector<std::string>{"保存任务并退出", "继续制作"}));
    }
}

TEST_F(QuitProtocol, SavingAndQuittingStartsTheCleanupRun) {
    serviceReady();
    answerTasks(R"([{"status":"running"}])");
    requestQuit();
    // This wait counts towards elapsed_ms but not towards cleanup_elapsed_ms, which the values
    // below rely on.
    fake->mainQueue.advance(Seconds(2));  // the user thinks for two seconds
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn, {}});
    EXPECT_EQ(phaseText(app->quit->quitPhase), "shutdown");
    // The cleanup clock starts at the user's choice, not at the quit request.
    EXPECT_EQ(app->quit->quitCleanupStartedAt, fake->mainQueue.now());
    EXPECT_EQ(app->launchView->message(), kShutdownText);
    ASSERT_EQ(runs("--quit").size(), 1u);
    // The mode is the third argument, so a count of three means that nothing follows it.
    EXPECT_EQ(runs("--quit")[0]->spec().arguments.size(), 3u);

    // Just short of the 21 s limit, the quit must still be waiting for its cleanup run.
    fake->mainQueue.advance(Seconds(20.9));
    EXPECT_EQ(phaseText(app->quit->quitPhase), "shutdown");
    fake->mainQueue.advance(Seconds(0.1));
    const auto written = receipt();
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["reason"], "cleanup_deadline");
    // Counted from the start of the shutdown. The total below adds the 2 s in the alert: 2 + 21 =
    // 23 s.
    EXPECT_EQ((*written)["cleanup_elapsed_ms"], 21000);
    EXPECT_EQ((*written)["elapsed_ms"], 23000);
    EXPECT_EQ((*written)["pid"], fake->system.pid);
    EXPECT_EQ((*written)["schema"], "music.native-quit/v1");
    EXPECT_EQ((*written)["manual_resume_required"], true);
    // The time is in seconds since the epoch, taken from the main queue's clock, so it can be
    // compared exactly.
    EXPECT_DOUBLE_EQ((*written)["at"].get<double>(),
                     std::chrono::duration<double>(fake->mainQueue.now().time_since_epoch()).count());
}

TEST_F(QuitProtocol, AQuitEndedBeforeShutdownCountsCleanupFromTheApplicationsStart) {
    // Puts ten seconds between the application's start and the quit, so that the two starting
    // points give different results.
    fake->mainQueue.advance(Seconds(10));
    serviceReady();
    requestQuit();
    fake->mainQueue.advance(Seconds(1));
    app->receive(Json{{"stopped", true}}, false);  // no type at all still counts
    const auto written = receipt();
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["elapsed_ms"], 1000);
    // No shutdown had begun, so the time runs from the application's start: 10 s before the quit
    // and 1 s in it. The elapsed time above covers only that last second.
    EXPECT_EQ((*written)["cleanup_elapsed_ms"], 11000);
}

TEST_F(QuitProtocol, WithoutAnOriginTheQueryRunAnswers) {
    struct Case {
        const char* name;
        std::function<void(QuitProtocol&, FakeChildProcess*)> answer;
        const char* alert;
    };
    // Only a whole number of zero or more counts as an answer, and 2.0 passes as 2. Every other
    // value is unknown, so the user is asked. The huge number is the largest 64-bit unsigned
    // value, which would turn into -1 if converted to a signed type.
    const Case cases[] = {
        {"no active tasks", [](auto& t, auto* run) { t.say(run, R"({"type":"lifecycle","active_tasks":0})"); }, nullptr},
        {"three active tasks", [](auto& t, auto* run) { t.say(run, R"({"type":"lifecycle","active_tasks":3})"); }, kBusyTitle},
        {"active_tasks as a whole number written with a point", [](auto& t, auto* run) { t.say(run, R"({"type":"lifecycle","active_tasks":2.0})"); }, kBusyTitle},
        // A count the service did not really give is no reason to shut down without asking.
        {"active_tasks missing", [](auto& t, auto* run) { t.say(run, R"({"type":"lifecycle"})"); }, kUnknownTitle},
        {"active_tasks as text", [](auto& t, auto* run) { t.say(run, R"({"type":"lifecycle","active_tasks":"0"})"); }, kUnknownTitle},
        {"active_tasks a fraction", [](auto& t, auto* run) { t.say(run, R"({"type":"lifecycle","active_tasks":0.5})"); }, kUnknownTitle},
        {"active_tasks negative", [](auto& t, auto* run) { t.say(run, R"({"type":"lifecycle","active_tasks":-1})"); }, kUnknownTitle},
        {"active_tasks beyond any count", [](auto& t, auto* run) { t.say(run, R"({"type":"lifecycle","active_tasks":18446744073709551615})"); }, kUnknownTitle},
        {"active_tasks null", [](auto& t, auto* run) { t.say(run, R"({"type":"lifecycle","active_tasks":null})"); }, kUnknownTitle},
        {"the run ends first", [](auto& t, auto* run) { run->exit(0); t.fake->mainQueue.runUntilIdle(); }, kUnknownTitle},
        {"the run fails", [](auto& t, auto* run) { run->exit(1); t.fake->mainQueue.runUntilIdle(); }, kUnknownTitle},
        {"garbage lines, then silence", [](auto& t, auto* run) {
             // One line of broken JSON, one with an array instead of an object, and one without
             // the prefix. None of them may answer the query or restart its time limit.
             run->writeStandardOutput("LIRANO_DESKTOP {\"type\":\"lifecycle\"\nLIRANO_DESKTOP [1]\nnoise\n");
             t.fake->mainQueue.advance(Seconds(4.9));
             EXPECT_EQ(phaseText(t.app->quit->quitPhase), "query");
             // Brings the total to 5 s, the same limit as for a silent task list.
             t.fake->mainQueue.advance(Seconds(0.1));
         }, kUnknownTitle},
    };
    for (const auto& c : cases) {
        fresh();
        ASSERT_EQ(requestQuit(), Reply::Later);
        // Without an origin there is no address to ask, so no request may be sent.
        EXPECT_TRUE(fake->http.requests().empty()) << c.name;
        ASSERT_EQ(runs("--query").size(), 1u) << c.name;
        c.answer(*this, runs("--query")[0]);
        if (c.alert) {
            ASSERT_TRUE(lastAlert()) << c.name;
            EXPECT_EQ(lastAlert()->spec.messageText, c.alert) << c.name;
            EXPECT_EQ(phaseText(app->quit->quitPhase), "confirming") << c.name;
        } else {
            EXPECT_FALSE(lastAlert()) << c.name;
            EXPECT_EQ(phaseText(app->quit->quitPhase), "shutdown") << c.name;
        }
    }
}

TEST_F(QuitProtocol, OnlyTheFirstAnswerOfAQueryCounts) {
    requestQuit();
    auto* run = runs("--query").at(0);
    say(run, R"({"type":"lifecycle","active_tasks":2})");
    // The alert for two tasks is already open. This later zero must not start the cleanup behind
    // it.
    say(run, R"({"type":"lifecycle","active_tasks":0})");
    run->exit(0);
    // Goes well past the 5 s limit, so a query timer left running would show up as a second alert.
    fake->mainQueue.advance(Seconds(10));
    EXPECT_EQ(fake->ui.alertsFake.shown.size(), 1u);
    EXPECT_EQ(phaseText(app->quit->quitPhase), "confirming");
    EXPECT_TRUE(runs("--quit").empty());
}

TEST_F(QuitProtocol, AnEarlierQuitsQueryRunCannotAnswerALaterQuit) {
    // First quit: the query run stays silent, the user keeps working.
    requestQuit();
    // The first run stays reachable after its quit is cancelled, so the test can let it speak
    // later.
    auto* first = runs("--query").at(0);
    fake->mainQueue.advance(Seconds(5));
    ASSERT_EQ(phaseText(app->quit->quitPhase), "confirming");
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn + 1, {}});
    ASSERT_EQ(phaseText(app->quit->quitPhase), "idle");

    // Second quit: the first run's late words and its end must not answer it.
    requestQuit();
    ASSERT_EQ(runs("--query").size(), 2u);
    auto* second = runs("--query").at(1);
    // The first quit has already shown an alert, so the check compares with this count and not
    // with zero.
    const auto alertsBefore = fake->ui.alertsFake.shown.size();
    say(first, R"({"type":"lifecycle","active_tasks":0})");
    EXPECT_EQ(phaseText(app->quit->quitPhase), "query") << "an old 'no tasks' must not shut down without asking";
    EXPECT_TRUE(runs("--quit").empty());
    first->exit(0);
    fake->mainQueue.runUntilIdle();
    EXPECT_EQ(phaseText(app->quit->quitPhase), "query") << "an old run's end must not show the unknown alert";
    EXPECT_EQ(fake->ui.alertsFake.shown.size(), alertsBefore);

    // The second quit's own run still gets through, which shows that the query was left open and
    // not just blocked.
    say(second, R"({"type":"lifecycle","active_tasks":3})");
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->spec.messageText, kBusyTitle);
    EXPECT_EQ(phaseText(app->quit->quitPhase), "confirming");

    // The old run's stop confirmation still ends the quit: the service did stop.
    say(first, R"({"type":"lifecycle","stopped":true})");
    EXPECT_EQ(phaseText(app->quit->quitPhase), "finished");
}

TEST_F(QuitProtocol, AFailureDisplayWhileQueryingCountsAsUnknown) {
    serviceReady();
    requestQuit();
    // In the query phase a failure display leads to the unknown alert. During the shutdown the
    // same call ends the quit with the reason component_unavailable, as the table of endings
    // shows.
    app->showError("本机服务已中断，原数据已保留。", RetryAvailable::No);
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->spec.messageText, kUnknownTitle);
    EXPECT_EQ(phaseText(app->quit->quitPhase), "confirming");
}

TEST_F(QuitProtocol, ASecondRequestDuringAQuitAnswersLaterAndStartsNothing) {
    serviceReady();
    requestQuit();
    // The first query is still open. The repeated request joins the running quit: the generation
    // stays 1 and no second query goes out.
    EXPECT_EQ(requestQuit(), Reply::Later);
    EXPECT_EQ(app->quit->quitGeneration, 1);
    EXPECT_EQ(taskQueries(), 1u);
    fake->http.respond(FakeHttpClient::response(200, "[]"));
    fake->mainQueue.runUntilIdle();
    // Asked once more in the shutdown phase, where a second cleanup run must not start.
    EXPECT_EQ(requestQuit(), Reply::Later);
    EXPECT_EQ(runs("--quit").size(), 1u);
}

TEST_F(QuitProtocol, AnAnswerToTheAlertAfterTheQuitEndedChangesNothing) {
    serviceReady();
    answerTasks(R"([{"status":"running"}])");
    requestQuit();
    ASSERT_EQ(fake->ui.alertsFake.pending(), 1u);
    // The service reports its stop while the alert is still open, which ends the quit without the
    // user's answer.
    app->receive(Json{{"type", "lifecycle"}, {"stopped", true}}, false);
    ASSERT_EQ(phaseText(app->quit->quitPhase), "finished");
    // The first button would normally start the cleanup. The quit is already finished, so this
    // answer must have no effect.
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn, {}});
    EXPECT_TRUE(runs("--quit").empty());
    EXPECT_EQ(phaseText(app->quit->quitPhase), "finished");
    EXPECT_EQ(fake->workspace.terminations, 1);
}

TEST_F(QuitProtocol, AReceiptThatCannotBeWrittenDoesNotStopTheQuit) {
    // A plain file in place of the caches folder makes it impossible to create the receipt's
    // folders below it.
    ASSERT_TRUE(writePrivateFile(folder / "caches", "a file where the caches folder should be"));
    serviceReady();
    answerTasks("[]");
    requestQuit();
    // Ends the quit without a confirmation, the point at which the receipt would be written.
    runs("--quit").at(0)->exit(0);
    fake->mainQueue.runUntilIdle();
    EXPECT_EQ(phaseText(app->quit->quitPhase), "finished");
    EXPECT_EQ(fake->workspace.terminations, 1);
}

TEST_F(QuitProtocol, FinalCleanUpStopsWorkersAndDiscardsExportStaging) {
    serviceReady();
    // Two workers are started and one is ended first, so that the clean-up has one to stop and one
    // to leave alone.
    app->startWorker({"--stop-local-tasks"});
    app->startWorker({"--stop-tasks"});
    auto* running = runs("--stop-local-tasks").at(0);
    auto* ended = runs("--stop-tasks").at(0);
    ended->exit(0);
    fake->mainQueue.runUntilIdle();

    const auto staging = *createPrivateWorkFolder(folder / "tmp", "export");
    ASSERT_TRUE(writePrivateFile(staging / "export.data", "partial"));
    auto transfer = std::make_shared<ExportTransfer>();
    transfer->file = staging / "export.data";
    // Registers an unfinished export, as if the application were about to be closed in the middle
    // of saving.
    StateForTests::write(app->exportSave).exports["A1"] = transfer;

    app->applicationWillTerminate();
    EXPECT_EQ(running->terminateRequests, 1);
    // A worker that has already ended must not be sent a stop request.
    EXPECT_EQ(ended->terminateRequests, 0);
    EXPECT_TRUE(app->exportSave->exports.empty());
    // The transfer names only the file, but the folder made for it has to go too.
    EXPECT_FALSE(std::filesystem::exists(staging));
}

TEST_F(QuitProtocol, ATerminationRequestStopsARunningCapture) {
    struct Case {
        const char* name;
        std::function<void(QuitProtocol&)> state;
        Reply reply;
    };
    // The rows cover an immediate and a delayed answer, since the capture has to stop in both
    // cases. In the first row no quit protocol runs at all, so the stop cannot depend on one.
    const Case cases[] = {
        {"no runtime yet, never ready", [](QuitProtocol& t) { StateForTests::write(t.app->serviceRun).runtimeNode.reset(); }, Reply::Now},
        {"runtime present, never ready", [](QuitProtocol&) {}, Reply::Later},
        {"service ready", [](QuitProtocol& t) { t.serviceReady(); }, Reply::Later},
    };
    for (const auto& c : cases) {
        fresh();
        c.state(*this);
        const auto recorder = capture.startRecording(*app, fake->mainQueue);
        ASSERT_TRUE(recorder) << c.name << ": no capture was recording";
        EXPECT_EQ(app->applicationShouldTerminate(), c.reply) << c.name;
        // Stopped at the request, not only once the quit has ended.
        EXPECT_TRUE(CaptureDevices::stops(*recorder, fake->mainQueue)) << c.name;
        // Exactly one stop: the request must not stop the same recorder twice.
        EXPECT_EQ(recorder->stops(), 1) << c.name;
    }
}

TEST_F(QuitProtocol, FinalCleanUpStopsARunningCapture) {
    serviceReady();
    const auto recorder = capture.startRecording(*app, fake->mainQueue);
    ASSERT_TRUE(recorder) << "no capture was recording";
    // No quit was requested before this, so the final clean-up has to stop the capture by itself.
    app->applicationWillTerminate();
    EXPECT_TRUE(CaptureDevices::stops(*recorder, fake->mainQueue));
}

// Tools (curl, tar) that run until they are told to stop, as a download from
// a source that never answers would; each ends with 128 + its signal.
class ToolsUntilStopped final : public ProcessLauncher {
public:
    // A tool counts as running from launch() until its first status is stored. It can be started
    // on the download thread and stopped on another, so its state is guarded by a mutex or atomic.
    class Tool final : public ChildProcess {
    public:
        explicit Tool(ProcessSpec spec) : spec_(std::move(spec)) {}
        Status launch() override {
            launched_ = true;
            return {};
        }
        bool running() const override { return launched_ && !status(); }
        // Each request is counted, even one that arrives after the end. The status is 128 + 15 =
        // 143, the shell's form for a process ended by SIGTERM.
        void terminate() override {
            ++terminations;
            end(128 + 15);
        }
        // Gives 137 and is not counted in terminations, so the count shows only the polite
        // requests.
        void kill() override { end(128 + 9); }
        int processIdentifier() const override { return 4343; }
        std::optional<int> terminationStatus() const override { return status(); }
        const ProcessSpec& spec() const override { return spec_; }
        std::atomic<int> terminations{0};

    private:
        std::optional<int> status() const {
            std::lock_guard lock(mutex_);
            return status_;
        }
        // Runs on whichever thread stopped the tool, as a monitor thread would report it.
        void end(int status) {
            {
                std::lock_guard lock(mutex_);
                // The first stop wins. A later one neither changes the status nor calls the
                // handler again.
                if (status_)
                    return;
                status_ = status;
            }
            // Called after the lock is released, because the handler may ask for running() or the
            // status. Both take the same mutex, which cannot be locked twice by one thread.
            if (spec_.onTermination)
                spec_.onTermination(status);
        }
        ProcessSpec spec_;
        std::atomic<bool> launched_{false};
        mutable std::mutex mutex_;
        std::optional<int> status_;
    };

    std::shared_ptr<ChildProcess> create(ProcessSpec spec) override {
        // The launcher keeps a reference of its own, so the test can still inspect a tool after
        // the installer has let go of it.
        auto tool = std::make_shared<Tool>(std::move(spec));
        std::lock_guard lock(mutex_);
        tools_.push_back(tool);
        return tool;
    }
    std::vector<std::shared_ptr<Tool>> tools() const {
        // Returns a copy made under the lock, so a caller can loop over it while the download
        // thread adds more tools.
        std::lock_guard lock(mutex_);
        return tools_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Tool>> tools_;
};

TEST_F(QuitProtocol, ATerminationRequestDuringTheRuntimeDownloadStopsIt) {
    // The runtime is delivered separately and is being downloaded from a
    // source that never answers.
    ASSERT_TRUE(writePrivateFile(folder / "Resources" / "desktop.json",
                                 R"({"schema":"music.desktop-shell/v1","node_delivery":"separate/v1"})"));
    // Sixty-four characters, the length of a SHA-256 digest written in hex.
    const std::string digest(64, 'a');
    const Json plan{{"schema", "music.node-runtime/v1"}, {"version", "24.19.0"}, {"platform", "linux-x64"},
                    {"name", "node-v24.19.0-linux-x64.tar.gz"}, {"sha256", digest}, {"bytes", 1000},
                    {"executable", {{"member", "node-v24.19.0-linux-x64/bin/node"}, {"bytes", 10}, {"sha256", digest}}},
                    {"license", {{"member", "node-v24.19.0-linux-x64/LICENSE"}, {"bytes", 10}, {"sha256", digest}}},
                    {"sources", Json::array({Json{{"url", "https://downloads.invalid/node.tar.gz"}}})}};
    ToolsUntilStopped tools;
    // With no runtime and no ready service the request is answered Now, so the download has to be
    // stopped without any quit protocol.
    StateForTests::write(app->serviceRun).runtimeNode.reset();
    StateForTests::write(app->serviceRun).runtimePreparing = true;
    StateForTests::write(app->serviceRun).runtimeInstaller = std::make_shared<NodeRuntime>(
        NodeRuntimeEnvironment{&tools, &fake->sleeper, &fake->proxy, folder / "caches", plan.dump(), std::nullopt});
    const auto installer = app->serviceRun->runtimeInstaller;
    // The lambda holds the installer by shared pointer, so the object lives at least as long as
    // the call. The future of std::async waits in its destructor until the thread is done.
    auto download = std::async(std::launch::async, [installer, resources = folder / "Resources"] {
        return installer->ensure(resources, std::nullopt, {});
    });
    // Should the quit not stop it, the test still ends (the future waits for the download).
    struct StopAtTheEnd {
        std::shared_ptr<NodeRuntime> installer;
        // Locals are destroyed in reverse order, so this cancel runs before the future's
        // destructor starts to wait, even if an assertion leaves the test early.
        ~StopAtTheEnd() { installer->cancel(); }
    } stopAtTheEnd{installer};
    // tar starts beside the download, to unpack the archive as it arrives.
    const auto curlOf = [&]() -> std::shared_ptr<ToolsUntilStopped::Tool> {
        // Searches by file name, since curl and tar are both in the list and their order is not
        // fixed.
        for (const auto& tool : tools.tools())
            if (tool->spec().executable.filename() == "curl")
                return tool;
        return nullptr;
    };
    ASSERT_TRUE(fake->mainQueue.runUntil([&] { return curlOf() != nullptr; }, std::chrono::seconds(10)))
        << "the download never started";
    const auto curl = curlOf();
    const auto started = tools.tools().size();

    EXPECT_EQ(app->applicationShouldTerminate(), Reply::Now);
    // The limited wait turns a download that keeps running into a failed check, where get() alone
    // would block.
    ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the download kept running";
    const auto result = download.get();
    ASSERT_FALSE(result);
    // A stop on request has to be reported as cancelled, so that it can be told apart from a
    // download that failed by itself.
    EXPECT_TRUE(result.error().cancelled) << result.error().description;
    // At least one, because the stop may ask the same tool more than once.
    EXPECT_GE(curl->terminations.load(), 1);
    EXPECT_EQ(tools.tools().size(), started) << "something else was started after the stop";
    // Covers tar as well as curl, since both were waiting for data that never comes.
    for (const auto& tool : tools.tools())
        EXPECT_FALSE(tool->running()) << tool->spec().executable << " outlived the stop";
}

TEST_F(QuitProtocol, StoppingLocalTasksRunsTheStopModeExceptDuringAQuit) {
    serviceReady();
    // Outside a quit, the call starts a service run in the stop mode.
    app->stopLocalTasks();
    ASSERT_EQ(runs("--stop-local-tasks").size(), 1u);
    requestQuit();
    // The quit is now in its query phase and deals with the tasks itself, so the number of stop
    // runs stays at one.
    app->stopLocalTasks();
    EXPECT_EQ(runs("--stop-local-tasks").size(), 1u);
}

TEST_F(QuitProtocol, TheApplicationNeverEndsJustBecauseItsWindowClosed) {
    // Closing the window is not a quit request, so the gates and the phases above are not entered.
    EXPECT_FALSE(app->applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace
}  // namespace lirano::testing
