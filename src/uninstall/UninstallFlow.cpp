// The uninstall flow: the removal process runs the service's uninstall mode
// with the user's choices, the screen follows its log, its report is checked
// against the request, and only then are the runtime cache and the
// application itself removed and the receipt written.
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MusicApplication.h"
#include "capture/LocalVoiceRecorder.h"
#include "launch/MusicLaunchView.h"
#include "platform/BackgroundQueue.h"
#include "platform/ChildProcess.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/SystemInfo.h"
#include "platform/UserInterface.h"
#include "platform/Workspace.h"
#include "service/QuitReceipt.h"
#include "service/WorkerLaunch.h"
#include "support/Files.h"
#include "support/Uuid.h"
#include "uninstall/UninstallProgress.h"
#include "uninstall/UninstallRequest.h"

namespace lirano {

// The uninstall's one writer: every change of the uninstall state is in this file.
class UninstallWriter {
public:
    static UninstallState& of(MusicApplication& app) { return app.uninstall.write({}); }
};

namespace {

constexpr double kMonitorInterval = 1.0;
constexpr double kDeadlineSeconds = 180.0;

// A repeating main-queue timer whose first firing is now rather than after one interval.
class ImmediateRepeatingTimer final : public CancellableJob {
public:
    ImmediateRepeatingTimer(MainQueue& queue, Seconds interval, std::function<void()> work)
        : stopped_(std::make_shared<std::atomic<bool>>(false)) {
        // Main thread: the first firing.
        queue.post([stopped = stopped_, work] {
            if (!*stopped)
                work();
        });
        repeating_ = queue.repeating(interval, std::move(work));
    }
    void cancel() override {
        *stopped_ = true;
        repeating_->cancel();
    }
    bool cancelled() const override { return *stopped_; }

private:
    std::shared_ptr<std::atomic<bool>> stopped_;
    JobHandle repeating_;
};

void cancelJob(const JobHandle& job) {
    if (job)
        job->cancel();
}

void cancelAndDropJob(JobHandle& job) {
    cancelJob(job);
    job.reset();
}

// Opening the log once before launch gives a clear file-system error instead
// of a launch failure when it cannot be written.
Status checkWritable(const std::filesystem::path& log) {
    const UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
        return fail(Error::make("NSPOSIXErrorDomain", errno, "cannot open " + log.string() + " for writing"));
    return {};
}

using KeptItems = std::vector<std::filesystem::path>;

void judgeAttempt(MusicApplication& app, int exitStatus, const std::vector<Json>& messages, UninstallAttempt attempt);
void finishAttempt(MusicApplication& app, UninstallAttempt attempt, KeptItems kept);
void showFinalAlert(MusicApplication& app, BundleOutcome bundle, UninstallRequest request, const KeptItems& kept);

}  // namespace

void MusicApplication::showUninstall() {
    if (quit->quitting || uninstall->uninstalling)
        return;
    // The page owns the dialog with the choices; before it loaded there is none to open.
    if (connection->workspaceLoaded && browser)
        browser->evaluateJavaScript("document.getElementById('uninstall-local')?.click()");
}

std::string MusicApplication::uninstallLogTail(const std::filesystem::path& log) const { return readLogTail(log); }

Status MusicApplication::beginUninstall(const Json& body) {
    auto& uninstall = UninstallWriter::of(*this);
    if (quit->quitting || uninstall.uninstalling || (uninstall.uninstallWorker && uninstall.uninstallWorker->running()))
        return fail(uninstallRefused());
    auto request = parseUninstallBody(body);
    if (!request)
        return fail(request.error());
    const auto& system = *platform().system;
    const auto resources = system.resourcesPath();
    if (auto profile = checkUninstallProfile(resources); !profile)
        return profile;
    UninstallAttempt attempt{*request, serviceContainer(system), bundleRemovalFor(system, platform().workspace)};

    auto folder = createPrivateWorkFolder(system.temporaryDirectory(), "uninstall");
    if (!folder)
        return fail(folder.error());
    const auto log = *folder / "operation.log";
    if (!writePrivateFile(log, "")) {
        removeQuietly(*folder);
        return fail(uninstallError(2));
    }
    if (auto writable = checkWritable(log); !writable) {
        removeQuietly(*folder);
        return writable;
    }
    if (!serviceRun->runtimeNode) {
        removeQuietly(*folder);
        return fail(uninstallError(3));
    }

    ProcessSpec spec = uninstallProcessSpec(*serviceRun->runtimeNode, *resources, attempt, system, log);
    // Runs on the process's monitor thread once it ended: reads the log and
    // removes the work folder, touching nothing of the application.
    spec.onTermination = [weak = weak_from_this(), queue = platform().mainQueue, folder = *folder, log,
                          attempt](int status) {
        const std::string text = weak.expired() ? std::string() : readLogTail(log);
        auto messages = statusMessagesIn(text);
        removeQuietly(folder);
        // Main thread: the judgement.
        queue->post(weakly(weak, [status, messages = std::move(messages), attempt](MusicApplication& app) {
            judgeAttempt(app, status, messages, attempt);
        }));
    };
    auto process = platform().processes->create(std::move(spec));

    uninstall.uninstalling = true;
    uninstall.uninstallStartedAt = platform().mainQueue->now();
    uninstall.uninstallLatest = Json::object();
    uninstall.uninstallLog = log;
    if (voice->voiceRecorder)
        voice->voiceRecorder->stopAll();
    uninstall.uninstallWorker = process;
    showUninstallProgress();

    // Main thread, every second from now on.
    uninstall.uninstallMonitor = std::make_shared<ImmediateRepeatingTimer>(*platform().mainQueue, Seconds(kMonitorInterval),
                                                                 weakly(weak_from_this(), [](MusicApplication& app) {
                                                                     app.showUninstallProgress();
                                                                 }));
    auto launched = process->launch();
    if (!launched) {
        removeQuietly(*folder);
        uninstall.uninstalling = false;
        cancelAndDropJob(uninstall.uninstallMonitor);
        if (launchView)
            launchView->dismiss();
        return launched;
    }
    // Main thread, once: a last refresh for a run that takes long. The shell never stops the process.
    uninstall.uninstallDeadline = platform().mainQueue->after(Seconds(kDeadlineSeconds), weakly(weak_from_this(), [process](MusicApplication& app) {
        if (app.uninstall->uninstalling && process->running())
            app.showUninstallProgress();
    }));
    return {};
}

void MusicApplication::showUninstallProgress() {
    auto& uninstall = UninstallWriter::of(*this);
    if (!uninstall.uninstalling)
        return;
    if (uninstall.uninstallLog)
        uninstall.uninstallLatest = latestUninstallProgress(uninstallLogTail(*uninstall.uninstallLog), std::move(uninstall.uninstallLatest));
    const auto display = uninstallDisplay(uninstall.uninstallLatest, platform().mainQueue->now() - uninstall.uninstallStartedAt);
    if (launchView)
        launchView->presentUninstall(display.text, display.stage);
}

void MusicApplication::uninstallFailure(const std::string& text) {
    auto& uninstall = UninstallWriter::of(*this);
    uninstall.uninstalling = false;
    cancelJob(uninstall.uninstallDeadline);
    cancelAndDropJob(uninstall.uninstallMonitor);
    if (launchView)
        launchView->dismiss();
    AlertSpec alert;
    alert.messageText = "卸载尚未完成";
    alert.informativeText = text;
    alert.buttons = {"好"};
    alert.presentation = AlertPresentation::Sheet;
    alert.sheetWindow = window.get();
    platform().ui->alerts().show(std::move(alert), [](AlertResponse) {});
}

namespace {

void judgeAttempt(MusicApplication& app, int exitStatus, const std::vector<Json>& messages, UninstallAttempt attempt) {
    auto& uninstall = UninstallWriter::of(app);
    if (!uninstall.uninstalling)
        return;
    cancelJob(uninstall.uninstallDeadline);
    if (auto failure = judgeUninstall(exitStatus, messages, attempt)) {
        app.uninstallFailure(*failure);
        return;
    }
    for (const auto& message : messages)
        if (stringMember(message, "type") == "uninstall_progress")
            uninstall.uninstallLatest = message;
    uninstall.uninstallLog.reset();
    uninstall.uninstallLatest["phase"] = "finishing";
    // Only the runtime cache is left to the shell when the bundle stays for the package manager.
    uninstall.uninstallLatest["message"] =
        attempt.bundle == BundleRemoval::PackageManager
            ? app.interfaceCopy.text("uninstallFinishingPackaged", kUninstallFinishingPackagedMessage)
            : std::string(kUninstallFinishingMessage);
    app.showUninstallProgress();
    // With everything of the user's gone, what the web engine kept for the
    // pages goes too, through the engine itself while it still runs.
    if (removesEverything(attempt.request) && app.browser) {
        auto queue = app.platform().mainQueue;
        app.browser->removeWebsiteData(queue->bind(app.weak_from_this(), [attempt](MusicApplication& app, KeptItems kept) {
            if (app.uninstall->uninstalling)
                finishAttempt(app, attempt, std::move(kept));
        }));
        return;
    }
    finishAttempt(app, attempt, {});
}

void finishAttempt(MusicApplication& app, UninstallAttempt attempt, KeptItems kept) {
    const Platform& platform = app.platform();
    // Runs on the background queue: cache, Trash and receipt, then back to the main queue.
    platform.backgroundQueue->run([weak = app.weak_from_this(), queue = platform.mainQueue, workspace = platform.workspace,
                                   runtime = app.serviceRun->runtimeInstaller, bundle = platform.system->bundlePath(),
                                   temporary = platform.system->temporaryDirectory(),
                                   caches = platform.system->userCacheDirectory(), microphone = platform.microphone,
                                   startedAt = app.uninstall->uninstallStartedAt,
                                   attempt, kept = std::move(kept)]() mutable {
        const UninstallRequest& request = attempt.request;
        if (request.removeModels) {
            const Status removed = runtime ? runtime->removeCache() : Status(fail(uninstallError(4)));
            if (!removed) {
                // Main thread.
                queue->post(weakly(weak, [](MusicApplication& app) { app.uninstallFailure(kUninstallCacheFailure); }));
                return;
            }
        }
        if (removesEverything(request)) {
            for (auto& folder : removeQuitReceipts(caches))
                kept.push_back(std::move(folder));
            if (microphone)
                for (auto& file : microphone->forgetStoredDecision())
                    kept.push_back(std::move(file));
        }
        BundleOutcome outcome = BundleOutcome::LeftToPackageManager;
        if (attempt.bundle == BundleRemoval::Trash)
            outcome = bundle && workspace && workspace->trash(*bundle).has_value() ? BundleOutcome::Trashed
                                                                                 : BundleOutcome::TrashRefused;
        const auto receipt = uninstallReceipt(startedAt, queue->now(), outcome, request);
        const auto file = temporary / ("lirano-native-uninstall-" + randomUuid() + ".json");
        // The receipt is a record, not a step: a failed write changes nothing.
        if (writeFileAtomically(file, compactJson(receipt)))
            ::chmod(file.c_str(), 0600);
        // Main thread: the final alert.
        queue->post(weakly(weak, [outcome, request, kept = std::move(kept)](MusicApplication& app) {
            showFinalAlert(app, outcome, request, kept);
        }));
    });
}

// What the user chose, told in the interface language: the package
// manager's alert is the one final alert that is not a fixed Chinese text.
std::string choicesOutcome(const NativeInterfaceCopy& copy, const UninstallRequest& request) {
    return (request.removeModels ? copy.text("uninstallModelsRemoved", "已删除所有已下载模块、模型及其运行依赖和缓存。")
                                 : copy.text("uninstallModelsKept", "已保留下载的模型和组件。")) +
           "\n" +
           (request.removePersonalData ? copy.text("uninstallPersonalRemoved", "已删除个人作品、音色和备份。")
                                       : copy.text("uninstallPersonalKept", "已保留个人作品、音色和备份，重新安装后可继续使用。"));
}

// What of the shell's own could not be removed, one a line
// after the text that says so; nothing when all went.
std::string keptFolders(const std::string& intro, const KeptItems& kept) {
    if (kept.empty())
        return {};
    std::string text = "\n\n" + intro;
    for (const auto& folder : kept)
        text += "\n" + folder.string();
    return text;
}

void showFinalAlert(MusicApplication& app, BundleOutcome bundle, UninstallRequest request, const KeptItems& kept) {
    auto& uninstall = UninstallWriter::of(app);
    cancelAndDropJob(uninstall.uninstallMonitor);
    uninstall.uninstallCompleted = true;
    const std::string& brand = app.interfaceCopy.brand();
    AlertSpec alert;
    alert.presentation = AlertPresentation::ApplicationModal;
    switch (bundle) {
    case BundleOutcome::Trashed:
        alert.messageText = "卸载完成";
        alert.informativeText = brand + " 已移至废纸篓。" +
                                (request.removeModels ? "已删除所有已下载模块、模型及其运行依赖和缓存。" : "已保留下载的模型和组件。") +
                                (request.removePersonalData ? "已删除个人作品、音色和备份。"
                                                            : "已保留个人作品、音色和备份，重新安装后可继续使用。") +
                                keptFolders(kUninstallShellDataKept, kept);
        alert.buttons = {"退出"};
        break;
    case BundleOutcome::TrashRefused:
        alert.messageText = "本机组件已卸载";
        alert.informativeText = "应用图标尚未移至废纸篓。请在访达中将 " + brand + " 移至废纸篓，资料按你选择的方式保留。" +
                                keptFolders(kUninstallShellDataKept, kept);
        alert.buttons = {"在访达中显示", "退出"};
        break;
    case BundleOutcome::LeftToPackageManager:
        alert.messageText = app.interfaceCopy.text("uninstallPackagedTitle", kUninstallPackagedTitle);
        alert.informativeText = app.interfaceCopy.text("uninstallPackaged", kUninstallPackagedDetail) + "\n\n" +
                                choicesOutcome(app.interfaceCopy, request) +
                                keptFolders(app.interfaceCopy.text("uninstallShellDataKept", kUninstallShellDataKept), kept);
        alert.buttons = {app.interfaceCopy.text("uninstallQuit", "退出")};
        break;
    }
    const bool revealOffered = bundle == BundleOutcome::TrashRefused;
    // Main thread: the user closed the alert; the application quits either way.
    app.platform().ui->alerts().show(std::move(alert), weakly(app.weak_from_this(), [revealOffered](MusicApplication& app, AlertResponse response) {
        if (revealOffered && response.firstButton() && app.platform().workspace)
            if (auto bundle = app.platform().system->bundlePath())
                app.platform().workspace->revealInFileManager({*bundle});
        app.terminate();
    }));
}

}  // namespace
}  // namespace lirano
