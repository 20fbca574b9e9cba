// Quits against the reference service and against scripted services that
// misbehave, with real processes and real HTTP; deadlines in virtual time.
#include <functional>

#include "RealServiceHarness.h"

namespace lirano::testing {
namespace {

using Reply = MusicApplication::TerminateReply;

// Each test drives the application object through a quit and then checks the receipt file, the
// alerts shown and the child processes started. A quit begins with terminate() or with
// applicationShouldTerminate(), which answers Later; waitFor then runs the fake main queue until
// the quit has finished or an alert is up. Deadlines are reached by moving that queue's clock with
// advance(), so their tests need no long real wait. Tests that loop over cases call fresh() for
// each one, which tears the previous world down and builds a new folder, so no receipt, alert or
// process run carries over.
class QuitWithService : public RealServiceHarness {};

TEST_F(QuitWithService, NoActiveTasksEndsWithTheServicesConfirmation) {
    launchAndWaitForReady();
    // Taken before the quit, so that the end of this very process can still be observed once the
    // application has finished with it.
    auto connection = app->serviceRun->connectionWorker;
    ASSERT_TRUE(connection && connection->running());

    app->terminate();
    ASSERT_TRUE(waitFor([&] { return app->quit->quitFinished; })) << "phase " << phaseText(app->quit->quitPhase);
    EXPECT_TRUE(fake->ui.alertsFake.shown.empty());  // nothing active: nobody is asked
    EXPECT_EQ(runs("--quit").size(), 1u);
    EXPECT_TRUE(runs("--query").empty());  // the origin answered the task list
    const auto receipt = quitReceipt();
    ASSERT_TRUE(receipt);
    EXPECT_EQ((*receipt)["reason"], "runtime_receipt");
    EXPECT_EQ((*receipt)["cleanup_confirmed"], true);
    EXPECT_EQ((*receipt)["guardian_attached"], true);
    EXPECT_EQ((*receipt)["pid"], fake->system.pid);
    EXPECT_EQ(fake->workspace.terminations, 1);
    // The service really ended.
    EXPECT_TRUE(waitFor([&] { return !connection->running(); }));
}

TEST_F(QuitWithService, ARunningTaskIsSavedForAManualResumeAfterTheUserAgrees) {
    launchAndWaitForReady();
    // A render of 600 seconds outlasts the test, so the quit is certain to meet a task that is
    // still active.
    const auto task = call("music.tasks.render", Json{{"title", "长曲"}, {"render_seconds", 600}});
    ASSERT_TRUE(task) << task.error().description;
    const std::string id = (*task)["id"];

    app->terminate();
    ASSERT_TRUE(waitFor([&] { return fake->ui.alertsFake.pending() == 1; }));
    EXPECT_EQ(lastAlert()->spec.messageText, "保存任务并退出？");
    EXPECT_EQ(phaseText(app->quit->quitPhase), "confirming");
    fake->ui.alertsFake.respond({kAlertFirstButtonReturn, {}});
    ASSERT_TRUE(waitFor([&] { return app->quit->quitFinished; }));
    EXPECT_EQ((*quitReceipt())["reason"], "runtime_receipt");
    EXPECT_EQ((*quitReceipt())["cleanup_confirmed"], true);

    // Read from disk after the quit, which shows that the interruption was stored and not just
    // reported in the receipt.
    const auto tasks = parseJsonObject(readWholeFile(home / "Lirano Music" / "tasks.json").value_or(""));
    ASSERT_TRUE(tasks);
    // Without this flag a list that lacks the task would run none of the expectations in the loop,
    // and the test would pass.
    bool found = false;
    for (const auto& entry : (*tasks)["tasks"])
        if (entry["id"] == id) {
            found = true;
            EXPECT_EQ(entry["status"], "interrupted");
            EXPECT_EQ(entry["resume_required"], true);
        }
    EXPECT_TRUE(found);
}

TEST_F(QuitWithService, BeforeAnyReadyTheQueryAndQuitRunsAnswer) {
    // No service runs: the query run finds nothing and the quit run confirms at once.
    ASSERT_EQ(app->applicationShouldTerminate(), Reply::Later);
    ASSERT_TRUE(waitFor([&] { return app->quit->quitFinished; }));
    EXPECT_EQ(runs("--query").size(), 1u);
    EXPECT_EQ(runs("--quit").size(), 1u);
    EXPECT_TRUE(fake->ui.alertsFake.shown.empty());
    EXPECT_EQ((*quitReceipt())["reason"], "runtime_receipt");
    EXPECT_EQ((*quitReceipt())["cleanup_confirmed"], true);
    // launchAndWaitForReady() was not called, so no service is attached; in the first test, which
    // waits for lifecycleAttached, the same field is true.
    EXPECT_EQ((*quitReceipt())["guardian_attached"], false);
}

TEST_F(QuitWithService, ScriptedServicesEndTheQuitWithTheRightReason) {
    struct Case {
        const char* entry;
        std::function<void(QuitWithService&)> drive;  // after the quit run started
        const char* reason;
    };
    const Case cases[] = {
        {"quit-never-confirms.mjs",
         [](QuitWithService& t) {
             // The quit run lives on; only the deadline ends the quit.
             EXPECT_FALSE(t.waitFor([&] { return t.app->quit->quitFinished; }, 1));
             // The two steps add up to 21 virtual seconds: the quit is still open after 20.9 and
             // has to be over after the last 0.1. The check that follows drive does not wait, so
             // advance() itself must bring the quit to its end.
             t.fake->mainQueue.advance(Seconds(20.9));
             EXPECT_FALSE(t.app->quit->quitFinished);
             t.fake->mainQueue.advance(Seconds(0.1));
         },
         "cleanup_deadline"},
        {"quit-helper-ends-early.mjs", [](QuitWithService& t) { t.waitFor([&] { return t.app->quit->quitFinished; }); },
         "quit_helper_failed"},
        {"quit-helper-errors.mjs", [](QuitWithService& t) { t.waitFor([&] { return t.app->quit->quitFinished; }); },
         "component_unavailable"},
    };
    for (const auto& c : cases) {
        fresh(c.entry);
        ASSERT_EQ(app->applicationShouldTerminate(), Reply::Later) << c.entry;
        // The run must be there before drive starts, because the deadline case moves the clock at
        // once and the last check of the loop reads element 0 of this list.
        ASSERT_TRUE(waitFor([&] { return runs("--quit").size() == 1; })) << c.entry;
        c.drive(*this);
        ASSERT_TRUE(app->quit->quitFinished) << c.entry;
        const auto receipt = quitReceipt();
        ASSERT_TRUE(receipt) << c.entry;
        EXPECT_EQ((*receipt)["reason"], c.reason) << c.entry;
        // A finished quit is not a confirmed one: the application still terminates exactly once in
        // each case, but the receipt says that the clean-up was not confirmed.
        EXPECT_EQ((*receipt)["cleanup_confirmed"], false) << c.entry;
        EXPECT_EQ(fake->workspace.terminations, 1) << c.entry;
        // The final clean-up stops a quit run that is still going.
        EXPECT_TRUE(waitFor([&] { return !runs("--quit")[0]->running(); })) << c.entry;
    }
}

TEST_F(QuitWithService, AQueryWithoutAUsableAnswerAsksAndKeepingWorkingLeavesNoReceipt) {
    struct Case {
        const char* entry;
        std::function<void(QuitWithService&)> drive;
    };
    const Case cases[] = {
        {"quit-query-garbage.mjs", [](QuitWithService& t) { t.waitFor([&] { return t.lastAlert() != nullptr; }); }},
        {"quit-query-silent.mjs",
         [](QuitWithService& t) {
             // Silence alone raises no alert; the five virtual seconds that follow run out the
             // query's bound and bring it up.
             EXPECT_FALSE(t.waitFor([&] { return t.lastAlert() != nullptr; }, 1));
             t.fake->mainQueue.advance(Seconds(5));
         }},
    };
    for (const auto& c : cases) {
        fresh(c.entry);
        ASSERT_EQ(app->applicationShouldTerminate(), Reply::Later) << c.entry;
        ASSERT_TRUE(waitFor([&] { return runs("--query").size() == 1; })) << c.entry;
        c.drive(*this);
        ASSERT_TRUE(lastAlert()) << c.entry;
        EXPECT_EQ(lastAlert()->spec.messageText, "本机服务暂时无响应，仍要退出？") << c.entry;
        // The second button keeps the application working; the first one, used in the running-task
        // test, agrees to quit.
        fake->ui.alertsFake.respond({kAlertFirstButtonReturn + 1, {}});
        EXPECT_FALSE(app->quit->quitting) << c.entry;
        // Thirty virtual seconds go past both the 5-second query bound and the 21-second quit
        // deadline, so a timer left over from the abandoned quit would show in the checks below.
        fake->mainQueue.advance(Seconds(30));
        EXPECT_FALSE(quitReceipt()) << c.entry;
        EXPECT_TRUE(runs("--quit").empty()) << c.entry;
        EXPECT_EQ(fake->workspace.terminations, 0) << c.entry;
    }
}

TEST_F(QuitWithService, ATaskListThatHangsOrAnswersGarbageCountsAsUnknown) {
    for (const std::string mode : {"hang", "garbage"}) {
        fresh();
        // Shared with the server's reader thread, which may outlive this iteration.
        struct Output {
            std::mutex mutex;
            std::string printed;
        };
        auto output = std::make_shared<Output>();
        ProcessSpec spec;
        spec.executable = shippedNode();
        spec.arguments = {fixture("quit-tasks-server.mjs").string(), mode};
        spec.standardOutput = OutputTarget::pipe();
        spec.standardError = OutputTarget::null();
        // Runs on the server's reader thread.
        spec.onStandardOutput = [output](std::string_view bytes) {
            std::lock_guard lock(output->mutex);
            output->printed.append(bytes);
        };
        auto server = launcher->create(std::move(spec));
        ASSERT_TRUE(server->launch());
        // A copy taken under the lock, so the port can be cut out below while the reader thread
        // may still be appending.
        std::string printed;
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(output->mutex);
            printed = output->printed;
            return printed.find('\n') != std::string::npos;
        }));
        // The port follows a five-character prefix on the first line. With the newline at index
        // 10, substr(5, 5) gives the five characters from 5 to 9.
        const std::string port = printed.substr(5, printed.find('\n') - 5);
        // These three fields make the connection look ready and attached without launching the
        // service, so the quit asks the scripted server for its task list.
        StateForTests::write(app->connection).workspaceReady = true;
        StateForTests::write(app->connection).lifecycleAttached = true;
        StateForTests::write(app->connection).origin = Url::parse("http://127.0.0.1:" + port);

        ASSERT_EQ(app->applicationShouldTerminate(), Reply::Later);
        if (mode == "hang") {
            // The query step's own bound ends the wait, whatever the transport does.
            fake->mainQueue.runUntilIdle();
            fake->mainQueue.advance(Seconds(5));
        }
        ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; })) << mode;
        EXPECT_EQ(lastAlert()->spec.messageText, "本机服务暂时无响应，仍要退出？") << mode;
        // rfind from position 0 can match at the very start only, so this checks a prefix and
        // leaves the rest of the text open.
        EXPECT_EQ(lastAlert()->spec.informativeText.rfind("将关闭客户端并由独立守护程序清理所属模型。", 0), 0u) << mode;
        // TearDown waits until no HTTP request is in flight, so a held request has to end before
        // the next fresh().
        server->kill();  // a hanging request ends with the connection
    }
}

}  // namespace
}  // namespace lirano::testing
