/*
 * Builds a private folder tree shaped like an installed bundle, points the fakes at it, and
 * creates, launches, rewinds and ends one application object on top of it. launch() keeps a
 * snapshot of the state after startup and rewind() writes it back, so one launch can serve many
 * inputs. With real processes, the launcher wrapper counts finished termination handlers, and
 * shutdown() waits on that count before the application is released and the folder removed.
 */
#include "ShellHarness.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "launch/MusicLaunchView.h"
#include "platform/curl/CurlHttpClient.h"
#include "service/WorkerLaunch.h"
#include "support/Files.h"

namespace lirano::testing {

namespace {

void writeFile(const std::filesystem::path& file, const std::string& contents) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

}  // namespace

// Wraps the caller's termination handler so that its completion can be counted, then hands the
// changed spec to the inner launcher. The lambda holds its own reference to the counters, so a
// handler that runs late does not depend on this object being alive.
std::shared_ptr<ChildProcess> TrackingLauncher::create(ProcessSpec spec) {
    auto handler = std::move(spec.onTermination);
    auto counts = counts_;
    // Runs on the process's monitor thread.
    spec.onTermination = [handler, counts](int status) {
        // The caller's handler runs first and the count rises after it. Counting first would let
        // settled() turn true while the handler could still be posting to the main queue.
        if (handler)
            handler(status);
        ++counts->delivered;
    };
    auto process = inner_.create(std::move(spec));
    // Stored as a weak pointer, so the tracking does not prolong the life of a process object.
    processes_.push_back(process);
    return process;
}

// A process that was created but neither runs nor has a termination status was not started, so it
// is not waited for.
bool TrackingLauncher::settled() const {
    int launched = 0;
    for (const auto& weak : processes_)
        if (auto process = weak.lock(); process && (process->running() || process->terminationStatus()))
            ++launched;
    return counts_->delivered.load() >= launched;
}

ShellHarness::ShellHarness(ShellOptions options) : fakes(options.processes), options_(std::move(options)) {
    auto folder = createPrivateWorkFolder(std::filesystem::temp_directory_path(), "shell-test");
    root = folder ? *folder : std::filesystem::temp_directory_path() / "lirano-shell-test";
    bundle = root / "Lirano Music.app";
    resources = bundle / "Contents" / "Resources";
    home = root / "home";
    container = root / "support";
    std::filesystem::create_directories(resources);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(container);
    if (options_.realResources) {
        // Without the variable the path is relative, so the test has to run from the folder that
        // holds resources.
        const char* source = std::getenv("LIRANO_SOURCE_DIR");
        const std::filesystem::path from = std::filesystem::path(source ? source : ".") / "resources";
        std::filesystem::copy(from, resources, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    } else {
        for (const auto name : kRequiredResources)
            writeFile(resources / std::string(name), "{}");
        if (options_.translations) {
            const char* source = std::getenv("LIRANO_SOURCE_DIR");
            std::filesystem::copy_file(std::filesystem::path(source ? source : ".") / "resources" / "native-interface-languages.txt",
                                       resources / "native-interface-languages.txt",
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    auto& system = fakes.system;
    system.bundle = bundle;
    system.resources = resources;
    system.supportDirectories = {container};
    system.cacheDirectory = root / "cache";
    system.temporary = root / "tmp";
    system.home = home;
    system.languages = options_.languages;
    // HOME lies inside the private folder rather than being the user's own.
    system.variables = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"LANG", "C.UTF-8"}};
    system.pid = options_.processes == ProcessMode::Real ? static_cast<int>(::getpid()) : 4242;
    if (options_.realHttp) {
        // The harness owns the client and the fakes keep only a raw pointer, so the client has to
        // live as long as the application that uses it.
        realHttp_ = std::make_unique<CurlHttpClient>();
        fakes.httpClient = realHttp_.get();
    }
}

// The order matters: processes end while the application and its queue still exist, then the
// application goes, and its files last. The error code keeps a failed removal from throwing out of
// the destructor.
ShellHarness::~ShellHarness() {
    shutdown();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void ShellHarness::shutdown() {
    if (app && options_.processes == ProcessMode::Real) {
        // Real monitor threads post their last words to the main queue: end
        // every process and let those posts land before the queue goes away.
        for (auto& worker : app->serviceRun->workers)
            if (worker)
                worker->kill();
        // The wait is bounded and its result is not used, so shutdown goes on after 30 seconds in
        // any case. A settled count only means that the handlers have run; the drain below runs
        // what they posted.
        fakes.mainQueue.runUntil([&] { return tracking_.settled(); }, std::chrono::seconds(30));
        drain();
    }
}

ProcessLauncher& ShellHarness::processLauncher() {
    if (options_.processes == ProcessMode::Real)
        return tracking_;
    return fakes.fakeProcesses;
}

Platform ShellHarness::platform() {
    auto p = fakes.platform();
    p.processes = &processLauncher();
    return p;
}

MusicApplication& ShellHarness::make() {
    // Later calls return the same object. The node path is written only at creation, which puts it
    // in place before launch() starts the application.
    if (!app) {
        app = std::make_shared<MusicApplication>(platform());
        StateForTests::write(app->serviceRun).runtimeNode = options_.node;
    }
    return *app;
}

// What launch() leaves, for rewind().
struct ShellHarness::Launched {
    ServiceRunState serviceRun;
    std::size_t processes = 0;
    RecoveryState recovery;
    std::string locale;
    std::string screenMessage;
    int screenPhase = 0;
    bool screenFailed = false;
    std::string retryTitle;
    bool retryHidden = true;
    std::optional<Url> page;
};

void ShellHarness::launch() {
    auto& application = make();
    application.applicationDidFinishLaunching();
    // Work posted during startup runs before the snapshot is taken, so that rewind() returns to a
    // shell at rest.
    drain();
    auto launched = std::make_shared<Launched>();
    launched->serviceRun = *application.serviceRun;
    launched->processes = fakes.fakeProcesses.created.size();
    launched->recovery = *application.recovery;
    launched->locale = application.interfaceCopy.locale();
    if (application.launchView) {
        launched->screenMessage = application.launchView->state().message;
        launched->screenPhase = application.launchView->phase();
        launched->screenFailed = application.launchView->failed();
    }
    if (application.reconnectButton) {
        launched->retryTitle = application.reconnectButton->title();
        launched->retryHidden = application.reconnectButton->isHidden();
    }
    if (auto* view = fakes.ui.webView())
        launched->page = view->currentUrl;
    launched_ = std::move(launched);
}

// Does nothing before launch(). Pending work is cancelled first, because the job handles sit in
// the state objects that are replaced further down.
void ShellHarness::rewind() {
    if (!app || !launched_)
        return;
    auto& a = *app;
    const Launched& l = *launched_;
    // Whatever the last input left to run later never runs.
    for (const JobHandle& job : {a.uninstall->uninstallDeadline, a.uninstall->uninstallMonitor, a.quit->quitDeadline, a.connection->navigationDeadline})
        if (job)
            job->cancel();
    fakes.mainQueue.clear();
    a.discardAllExports();

    // Service and recovery state come from the snapshot because launching filled them; the other
    // areas go back to freshly constructed values.
    StateForTests::write(a.serviceRun) = l.serviceRun;
    StateForTests::write(a.recovery) = l.recovery;
    StateForTests::write(a.connection) = ConnectionState{};
    StateForTests::write(a.uninstall) = UninstallState{};
    StateForTests::write(a.quit) = QuitState{};
    StateForTests::write(a.downloads) = DownloadsState{};
    StateForTests::write(a.library) = LibraryState{};
    StateForTests::write(a.page) = PageState{};
    a.interfaceCopy.setLocale(l.locale);
    if (a.reconnectButton) {
        a.reconnectButton->setTitle(l.retryTitle);
        a.reconnectButton->setHidden(l.retryHidden);
    }
    if (a.launchView)
        a.launchView->present(l.screenMessage, l.screenPhase, l.screenFailed ? Failure::Yes : Failure::No);

    // Drops only the processes created since launch(): with one then and four now, one stays. The
    // minimum keeps resize from adding empty entries when the list is already shorter.
    fakes.fakeProcesses.created.resize(std::min(fakes.fakeProcesses.created.size(), l.processes));
    fakes.http.clear();
    fakes.ui.alertsFake.shown.clear();
    fakes.ui.alertsFake.script.clear();
    fakes.ui.panelsFake.folderPanels.clear();
    fakes.ui.panelsFake.folderScript.clear();
    if (auto* view = fakes.ui.webView()) {
        view->loads.clear();
        view->evaluations.clear();
        view->replies.clear();
        view->currentUrl = l.page;
        view->loading = false;
    }
    // Keeps the latest render, so the surface still has something to show: five renders become
    // one. An empty list is left alone, since stepping back from its end would be invalid.
    if (auto* surface = fakes.ui.surface())
        surface->renders.erase(surface->renders.begin(), surface->renders.end() - (surface->renders.empty() ? 0 : 1));
    drain();
}

}  // namespace lirano::testing
