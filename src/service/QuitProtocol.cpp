// The quit protocol: a termination request becomes a conversation with the
// local service (which tasks are active, save and stop, confirm the cleanup)
// bounded by deadlines, and always ends with a quit receipt.
#include "app/MusicApplication.h"
#include "capture/LocalVoiceRecorder.h"
#include "launch/MusicLaunchView.h"
#include "platform/ChildProcess.h"
#include "platform/SystemInfo.h"
#include "platform/UserInterface.h"
#include "platform/Workspace.h"
#include "service/QuitReceipt.h"

namespace lirano {

// The quit's one writer: every change of the quit state is in this file.
class QuitWriter {
public:
    static QuitState& of(MusicApplication& app) { return app.quit.write({}); }
};

std::string_view phaseText(QuitPhase phase) {
    switch (phase) {
    case QuitPhase::Idle:
        return "idle";
    case QuitPhase::Query:
        return "query";
    case QuitPhase::Confirming:
        return "confirming";
    case QuitPhase::Shutdown:
        return "shutdown";
    case QuitPhase::Finished:
        return "finished";
    }
    return "idle";
}

namespace {

// How long the query step waits for any answer before it counts as unknown.
constexpr double kQueryDeadlineSeconds = 5;
// How long the service has to save, stop and release everything.
constexpr double kCleanupDeadlineSeconds = 21;

void stopAllVoiceCapture(MusicApplication& app) {
    // The recorder exists only once the page used it; there is nothing to stop before.
    if (app.voice->voiceRecorder)
        app.voice->voiceRecorder->stopAll();
}

void beginShutdown(MusicApplication& app) {
    auto& quit = QuitWriter::of(app);
    quit.quitPhase = QuitPhase::Shutdown;
    quit.quitCleanupStartedAt = app.platform().mainQueue->now();
    if (app.launchView)
        app.launchView->present(app.interfaceCopy.text("shutdown", "正在保存任务并释放本机模型…"), std::nullopt, Failure::No);
    app.armQuitDeadline(kCleanupDeadlineSeconds, [&app] { app.finishQuit(Confirmed::No, "cleanup_deadline"); });
    app.startWorker({"--quit"});
}

void cancelQuit(MusicApplication& app) {
    if (app.quit->quitDeadline)
        app.quit->quitDeadline->cancel();
    // A new generation makes every late answer of this quit harmless.
    auto& quit = QuitWriter::of(app);
    ++quit.quitGeneration;
    quit.quitting = false;
    quit.quitPhase = QuitPhase::Idle;
    if (app.launchView) {
        if (app.connection->workspaceReady)
            app.launchView->dismiss();
        else
            app.launchView->present(app.interfaceCopy.text("boot", "正在启动本机服务…"), 0, Failure::No);
    }
    app.replyToApplicationShouldTerminate(false);
}

AlertSpec quitAlert(const MusicApplication& app, std::optional<bool> active) {
    const auto& copy = app.interfaceCopy;
    AlertSpec spec;
    if (active) {
        spec.messageText = copy.text("quitBusy", "保存任务并退出？");
        spec.informativeText = copy.text("quitBusyDetail", "未完成任务将停止，下次打开后由你手动继续。已有作品和模型文件会保留。");
    } else {
        spec.messageText = copy.text("quitUnknown", "本机服务暂时无响应，仍要退出？");
        spec.informativeText =
            (app.connection->lifecycleAttached
                 ? copy.text("quitCleanup", "将关闭客户端并由独立守护程序清理所属模型。")
                 : copy.text("quitCleanupUnknown", "当前无法确认本地服务的资源清理结果。未确认结果会记入本机诊断。")) +
            "\n\n" + copy.text("resumeManually", "未完成任务下次打开后需手动继续。已有作品和模型文件会保留。");
    }
    spec.buttons = {copy.text("saveAndQuit", "保存任务并退出"), copy.text("keepWorking", "继续制作")};
    spec.presentation = AlertPresentation::ApplicationModal;
    return spec;
}

}  // namespace

MusicApplication::TerminateReply MusicApplication::applicationShouldTerminate() {
    if (uninstall->uninstallCompleted || recovery->startupHandedOff)
        return TerminateReply::Now;
    if (uninstall->uninstalling)
        return TerminateReply::Cancel;
    stopAllVoiceCapture(*this);
    if (!serviceRun->runtimeNode && !connection->workspaceReady) {
        // Nothing runs that could hold tasks; only a download may be under way.
        if (serviceRun->runtimeInstaller)
            serviceRun->runtimeInstaller->cancel();
        return TerminateReply::Now;
    }
    auto& quit = QuitWriter::of(*this);
    if (quit.quitting)
        return TerminateReply::Later;
    quit.quitting = true;
    quit.quitFinished = false;
    ++quit.quitGeneration;
    quit.quitPhase = QuitPhase::Query;
    quit.quitStartedAt = platform().mainQueue->now();
    // Main thread, once the platform has its "later" answer.
    platform().mainQueue->post(weakly(weak_from_this(), [](MusicApplication& app) { app.beginLocalQuit(); }));
    return TerminateReply::Later;
}

bool MusicApplication::applicationShouldTerminateAfterLastWindowClosed() const { return false; }

void MusicApplication::terminate() {
    // A "later" answer is completed by replyToApplicationShouldTerminate.
    if (applicationShouldTerminate() == TerminateReply::Now)
        replyToApplicationShouldTerminate(true);
}

void MusicApplication::replyToApplicationShouldTerminate(bool terminateNow) {
    if (!terminateNow)
        return;
    applicationWillTerminate();
    if (platform().workspace)
        platform().workspace->terminate();
}

void MusicApplication::beginLocalQuit() {
    // A quit that already ended (a confirmation can arrive first) asks nothing more.
    if (!quit->quitting || quit->quitFinished || quit->quitPhase != QuitPhase::Query)
        return;
    // The same bound covers a task query whose transport never gives up.
    armQuitDeadline(kQueryDeadlineSeconds, [this] { prepareLocalShutdown(std::nullopt); });
    if (!connection->origin) {
        // The service never became ready: a query run answers with a "lifecycle" message.
        startWorker({"--query"});
        return;
    }
    const auto generation = quit->quitGeneration;
    // Main thread (localCall completes on the main queue).
    localCall("music.runtime.tasks.list", Json::object(), 3,
              weakly(weak_from_this(), [generation](MusicApplication& app, Result<Json> answer) {
                  if (!app.quit->sameQuit(generation))
                      return;  // a later quit, or none, owns the answer now
                  app.prepareLocalShutdown(activeTasksIn(answer));
              }));
}

void MusicApplication::prepareLocalShutdown(std::optional<bool> active) {
    // Only the first answer of a query counts.
    if (!quit->quitting || quit->quitFinished || quit->quitPhase != QuitPhase::Query)
        return;
    if (quit->quitDeadline)
        quit->quitDeadline->cancel();
    QuitWriter::of(*this).quitPhase = QuitPhase::Confirming;
    if (active == false) {
        beginShutdown(*this);
        return;
    }
    const auto generation = quit->quitGeneration;
    // Main thread: the user's answer. Service messages keep arriving while the
    // alert is up and may have ended the quit already.
    platform().ui->alerts().show(quitAlert(*this, active), weakly(weak_from_this(), [generation](MusicApplication& app, AlertResponse response) {
        if (!app.quit->sameQuit(generation) || app.quit->quitPhase != QuitPhase::Confirming)
            return;
        if (response.firstButton())
            beginShutdown(app);
        else
            cancelQuit(app);
    }));
}

void MusicApplication::armQuitDeadline(double seconds, std::function<void()> action) {
    if (quit->quitDeadline)
        quit->quitDeadline->cancel();
    const auto generation = quit->quitGeneration;
    // Main thread, after `seconds`.
    QuitWriter::of(*this).quitDeadline = platform().mainQueue->after(
        Seconds(seconds), weakly(weak_from_this(), [generation, action = std::move(action)](MusicApplication& app) {
            if (app.quit->sameQuit(generation))
                action();
        }));
}

void MusicApplication::finishQuit(Confirmed confirmed, const std::string& reason) {
    auto& quit = QuitWriter::of(*this);
    if (!quit.quitting || quit.quitFinished)
        return;
    quit.quitFinished = true;
    quit.quitPhase = QuitPhase::Finished;
    if (quit.quitDeadline)
        quit.quitDeadline->cancel();

    const auto& system = *platform().system;
    QuitReceiptFacts facts;
    facts.pid = system.processIdentifier();
    facts.now = platform().mainQueue->now();
    facts.startedAt = quit.quitStartedAt;
    facts.cleanupStartedAt = quit.quitCleanupStartedAt;
    facts.cleanupConfirmed = confirmed == Confirmed::Yes;
    facts.guardianAttached = connection->lifecycleAttached;
    facts.reason = reason;
    // A receipt that cannot be written never holds the quit up.
    if (const auto file = quitReceiptPath(system.userCacheDirectory(), facts.pid))
        (void)writeQuitReceipt(*file, quitReceipt(facts));

    lifecycleLog.info(std::string("Native exit; cleanup confirmed: ") + (confirmed == Confirmed::Yes ? "true" : "false") +
                      ", guardian attached: " + (connection->lifecycleAttached ? "true" : "false"));
    replyToApplicationShouldTerminate(true);
}

void MusicApplication::applicationWillTerminate() {
    stopAllVoiceCapture(*this);
    for (const auto& worker : serviceRun->workers)
        if (worker && worker->running())
            worker->terminate();
    discardAllExports();
}

void MusicApplication::stopLocalTasks() { startWorker({"--stop-local-tasks"}); }

void MusicApplication::stopVoiceCapture() { stopAllVoiceCapture(*this); }

}  // namespace lirano
