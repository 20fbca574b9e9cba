// Starting runs of the local service, reading their status lines and turning
// their end into the right reaction.
#include "service/WorkerLaunch.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "app/MusicApplication.h"
#include "launch/MusicLaunchView.h"
#include "platform/BackgroundQueue.h"
#include "platform/ChildProcess.h"
#include "platform/LaunchSurface.h"
#include "platform/SystemInfo.h"
#include "service/StatusLineFramer.h"

namespace lirano {

// The service runs' one writer: every change of their state is in this file.
class ServiceRunWriter {
public:
    static ServiceRunState& of(MusicApplication& app) { return app.serviceRun.write({}); }
};

// No arguments and exactly "--run" qualify; "--run" with anything after it does not. startWorker
// tracks such runs as connectionWorker, allows one at a time and checks the installed resources
// for them.
bool isConnectionRun(const std::vector<std::string>& arguments) {
    return arguments.empty() || (arguments.size() == 1 && arguments[0] == "--run");
}

// Returns the first name, in the order of kRequiredResources, that is not a regular file or that
// the current user cannot read. The error code overload makes a failed lookup count as missing
// instead of throwing.
std::optional<std::string> firstMissingResource(const std::filesystem::path& resources) {
    for (const auto name : kRequiredResources) {
        const auto file = resources / std::filesystem::path(std::string(name));
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec) || ::access(file.c_str(), R_OK) != 0)
            return std::string(name);
    }
    return std::nullopt;
}

// The first listed directory is the one used; with an empty list serviceEnvironment leaves the
// container variable out.
std::optional<std::filesystem::path> serviceContainer(const SystemInfo& system) {
    const auto support = system.applicationSupportDirectories();
    if (support.empty())
        return std::nullopt;
    return support.front();
}

// Passed-through variables go in first, so the values set below win over one of the same name. A
// variable that is not set is left out rather than passed as empty.
std::map<std::string, std::string> serviceEnvironment(const SystemInfo& system, const std::string& interfaceLocale) {
    std::map<std::string, std::string> environment;
    for (const auto name : kPassedThroughVariables)
        if (auto value = system.environment(std::string(name)))
            environment[std::string(name)] = *value;
    if (const auto container = serviceContainer(system))
        environment["LIRANO_DESKTOP_CONTAINER"] = container->string();
    environment["LIRANO_DESKTOP_OWNER_PID"] = std::to_string(system.processIdentifier());
    // The service suggests the workspace in the user's own music folder, the
    // one the desktop names (for example ~/音乐), so the panel opens there.
    if (const auto music = system.userMusicDirectory(); music && music->is_absolute())
        environment["LIRANO_DESKTOP_MUSIC_DIRECTORY"] = music->string();
    environment[std::string(kInterfaceLocaleVariable)] = interfaceLocale;
    return environment;
}

// The script comes first, then the resources folder as its first argument, then the run's own:
// {"--run"} ends up as "<resources>/desktop-entry.mjs", "<resources>", "--run".
std::vector<std::string> serviceArguments(const std::filesystem::path& resources, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{(resources / "desktop-entry.mjs").string(), resources.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

// Searches the original text and never the output, so a value that contains the placeholder is not
// expanded again: "{n}/{n}" with the value "{n}1" gives "{n}1/{n}1". The placeholder must not be
// empty, or `from` would never advance.
std::string fillPlaceholder(std::string text, std::string_view placeholder, std::string_view value) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        out.append(value);
        from = at + placeholder.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::optional<std::string> downloadProgressPart(const std::string& text) {
    static constexpr std::string_view begin = "正在下载运行组件 ";
    static constexpr std::string_view end = " MB";
    // The size check matters because `begin` ends with the space that `end` starts with: "正在下载运行组件
    // MB" passes both other tests, and the length computed below would wrap around. "正在下载运行组件
    // 12/40 MB" gives "12/40".
    if (!text.starts_with(begin) || !text.ends_with(end) || text.size() < begin.size() + end.size())
        return std::nullopt;
    return text.substr(begin.size(), text.size() - begin.size() - end.size());
}

std::optional<std::string> retrySecondsPart(const std::string& text) {
    static constexpr std::string_view begin = "运行组件正在自动恢复，";
    if (!text.starts_with(begin))
        return std::nullopt;
    std::string_view rest(text);
    rest.remove_prefix(begin.size());
    // Blanks after the prefix yield empty pieces and are skipped one by one. "运行组件正在自动恢复， 5 秒后重试"
    // gives "5"; a text with nothing but blanks after the prefix gives nothing.
    while (!rest.empty()) {
        const auto blank = rest.find(' ');
        const auto piece = rest.substr(0, blank);
        if (!piece.empty())
            return std::string(piece);
        if (blank == std::string_view::npos)
            break;
        rest.remove_prefix(blank + 1);
    }
    return std::nullopt;
}

namespace {

// What one run's handlers share. The reader belongs to the standard output
// thread; the rest to the main thread.
struct WorkerRun {
    std::vector<std::string> arguments;
    bool connection = false;
    // Set when the service sent its own "error" message, so that the end of the run does not cover
    // it with the general one.
    bool errorReported = false;
    StatusLineReader reader;
    // Weak because the process's handlers hold this run; an owning pointer back could keep both
    // alive for good.
    std::weak_ptr<ChildProcess> process;
    // The quit a "--query" or "--quit" run serves; its answers mean nothing to a later quit.
    std::int64_t quitGeneration = 0;
    // A query run stamped with generation 3 no longer serves the quit once the application is at
    // generation 4.
    bool servesQuit(const MusicApplication& app) const {
        return !arguments.empty() && (arguments.front() == "--query" || arguments.front() == "--quit") &&
               quitGeneration == app.quit->quitGeneration;
    }
    // Tells the kind of run whatever its generation, which lets the message handler spot a run
    // left over from an earlier quit.
    bool isQuitRun() const {
        return !arguments.empty() && (arguments.front() == "--query" || arguments.front() == "--quit");
    }
};

}  // namespace

std::string MusicApplication::runtimeProgressText(const std::string& text) const {
    return translatedProgressText(text, [this](const std::string& key, const std::string& fallback) {
        return interfaceCopy.text(key, fallback);
    });
}

// Works in three stages: refuse runs that do not fit the current state, prepare the Node runtime
// if its path is not known yet, then launch. The middle stage returns early and calls this method
// again with the same arguments, so each check above it is made afresh.
void MusicApplication::startWorker(const std::vector<std::string>& arguments) {
    auto& serviceRun = ServiceRunWriter::of(*this);
    if (uninstall->uninstalling)
        return;
    if (quit->quitting) {
        const std::string first = arguments.empty() ? std::string() : arguments.front();
        // During a quit only its own helper runs may start; anything else could bring the service
        // back up.
        if (first != "--query" && first != "--quit")
            return;
    }
    const bool connection = isConnectionRun(arguments);
    if (connection && serviceRun.connectionWorker && serviceRun.connectionWorker->running())
        return;

    const auto resources = platform().system->resourcesPath();
    if (!resources) {
        showError("安装文件不完整，请重新安装。", RetryAvailable::No);
        return;
    }
    if (connection && firstMissingResource(*resources)) {
        lifecycleLog.error("Required installer resources are missing or unreadable");
        showError(interfaceCopy.text("repairInstall", "安装文件缺失或当前账户无法读取。请用官网下载的 Mac 安装包重新安装。"), RetryAvailable::No);
        return;
    }

    // While a preparation is going on, further calls return at once and their arguments are not
    // kept; the run started afterwards is the one whose call began the preparation.
    if (!serviceRun.runtimeNode) {
        if (serviceRun.runtimePreparing)
            return;
        serviceRun.runtimePreparing = true;
        const auto& p = platform();
        serviceRun.runtimeInstaller = std::make_shared<NodeRuntime>(
            NodeRuntimeEnvironment{p.processes, p.sleeper, p.proxy, p.system->userCacheDirectory(), std::nullopt,
                                   otherCopyInstallationRecord(*p.system)});
        // The background task holds its own share of the installer, so the object outlives the
        // work whatever happens to the state's pointer.
        auto installer = serviceRun.runtimeInstaller;
        auto progress = p.mainQueue->bind(weak_from_this(), [](MusicApplication& app, std::string text) {
            if (app.launchView)
                app.launchView->present(app.runtimeProgressText(text), 0, Failure::No);
        });
        auto done = p.mainQueue->bind(weak_from_this(), [arguments](MusicApplication& app, Result<std::filesystem::path> node) {
            // Cleared on success and failure alike, so that a later call can try again after an
            // error. runtimeNode must be set before startWorker is called, or that call would
            // begin another preparation.
            ServiceRunWriter::of(app).runtimePreparing = false;
            if (node) {
                ServiceRunWriter::of(app).runtimeNode = *node;
                app.startWorker(arguments);
                return;
            }
            if (!app.quit->quitting)
                app.showError(app.interfaceCopy.text("runtimeUnavailable",
                                                     "运行组件暂未准备完成，下载进度已保留。请检查网络后重新连接。"),
                              RetryAvailable::No);
        });
        const auto folder = *resources;
        // Runs on the utility background queue.
        p.backgroundQueue->run([installer, folder, progress, done]() mutable {
            auto node = installer->ensure(folder, std::nullopt, [&progress](const std::string& text) { progress(text); });
            done(std::move(node));
        });
        return;
    }

    auto run = std::make_shared<WorkerRun>();
    run->arguments = arguments;
    run->connection = connection;
    run->quitGeneration = quit->quitGeneration;
    // Narrower than `connection`: a "--run" worker is a connection run but not the startup run,
    // and receive treats their messages differently.
    const bool startup = arguments.empty();
    auto& queue = *platform().mainQueue;

    ProcessSpec spec;
    spec.executable = *serviceRun.runtimeNode;
    spec.arguments = serviceArguments(*resources, arguments);
    spec.environment = serviceEnvironment(*platform().system, interfaceCopy.locale());
    spec.standardOutput = OutputTarget::pipe();
    spec.standardError = OutputTarget::pipe();
    // Moves each message from the reader's thread to the main queue. A "lifecycle" message with
    // "stopped" true passes even from an earlier quit's run, and receive then finishes the quit
    // under way.
    auto deliver = queue.bind(weak_from_this(), [run, startup](MusicApplication& app, Json message) {
        const auto type = stringMember(message, "type");
        if (type && *type == "error")
            run->errorReported = true;
        // A task count from an earlier quit's query run would answer this quit's question.
        if (type && *type == "lifecycle" && run->isQuitRun() && !run->servesQuit(app) &&
            boolMember(message, "stopped") != true)
            return;
        app.receive(message, startup);
    });
    // Runs on the standard output reader's thread.
    spec.onStandardOutput = [run, deliver](std::string_view bytes) mutable {
        // An empty view marks the end of the stream; finish then drops a line that never got its
        // line feed.
        if (bytes.empty()) {
            run->reader.finish();
            return;
        }
        run->reader.append(bytes, [&deliver](Json message) { deliver(std::move(message)); });
    };
    // Runs on the standard error reader's thread: the service's diagnostics are not the shell's.
    spec.onStandardError = [](std::string_view) {};
    auto ended = queue.bind(weak_from_this(), [run](MusicApplication& app, int status) {
        if (app.quit->quitFinished)
            return;
        if (app.quit->quitting) {
            if (!run->servesQuit(app))
                return;  // a connection run, or a run of an earlier quit
            // The exit status plays no part here: the end of a query run is passed on as an
            // unknown task count, and the end of a "--quit" run as an unconfirmed stop. A quit
            // that already finished has returned above.
            if (run->arguments.front() == "--query")
                app.prepareLocalShutdown(std::nullopt);
            else if (run->arguments.front() == "--quit")
                app.finishQuit(Confirmed::No, "quit_helper_failed");
            return;
        }
        const auto process = run->process.lock();
        // An older worker may end after a new one took its place; comparing the pointers keeps its
        // end from clearing the new connection.
        const bool current = process && app.serviceRun->connectionWorker == process;
        // A failure status from any run leads to an error message, and also clears
        // connectionWorker if this was the current one. Status 0 from a "--set-model-directory"
        // run, for example, returns quietly.
        if (status != 0) {
            if (current)
                ServiceRunWriter::of(app).connectionWorker.reset();
        } else {
            // A clean end matters only for the worker that served a ready workspace.
            if (!run->connection || !app.connection->workspaceReady || !current)
                return;
            ServiceRunWriter::of(app).connectionWorker.reset();
        }
        if (!run->errorReported)
            app.showError("本机服务连接已中断，作品和任务已保留。请点击重新连接。", run->connection ? RetryAvailable::Yes : RetryAvailable::No);
    });
    // Runs on the process monitor's thread once the process ended and both pipes closed.
    spec.onTermination = [ended](int status) mutable { ended(status); };

    auto process = platform().processes->create(std::move(spec));
    // Must be set before launch, because the termination handler locks this pointer to learn
    // whether its process is the current connection.
    run->process = process;
    // This list shares ownership, so resetting connectionWorker does not destroy the process
    // object.
    serviceRun.workers.push_back(process);
    if (connection) {
        serviceRun.connectionWorker = process;
        if (reconnectButton)
            reconnectButton->setHidden(true);
    }
    if (!process->launch())
        showError("无法启动应用组件，原作品和模型未修改。", RetryAvailable::No);
}

}  // namespace lirano
