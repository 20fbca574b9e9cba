#pragma once
// A whole shell on the fake platform: a private bundle folder with the
// resources the service launch requires, the fakes, and the application
// object. Integration tests switch to real child processes and real HTTP.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "app/MusicApplication.h"

namespace lirano::testing {

struct ShellOptions {
    ProcessMode processes = ProcessMode::Fake;
    // Copy the repository's resources into the bundle (for the real service);
    // otherwise the required files are written as small placeholders.
    bool realResources = false;
    // The Node.js executable put into runtimeNode (no provisioning in tests).
    std::filesystem::path node = "/usr/bin/node";
    // Use a real loopback HTTP client instead of the fake one.
    bool realHttp = false;
    // Copy the translations table into the placeholder resources.
    bool translations = false;
    // The user's preferred languages (the interface language follows them).
    std::vector<std::string> languages{"zh-CN"};
};

// Counts the processes started and the termination handlers that finished,
// so a harness never goes away while a monitor thread may still post.
class TrackingLauncher final : public ProcessLauncher {
public:
    explicit TrackingLauncher(ProcessLauncher& inner) : inner_(inner) {}
    std::shared_ptr<ChildProcess> create(ProcessSpec spec) override;
    // True once every launched process has had its termination handler run.
    bool settled() const;

private:
    struct Counts {
        std::atomic<int> created{0};
        std::atomic<int> delivered{0};
    };
    ProcessLauncher& inner_;
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
    std::vector<std::weak_ptr<ChildProcess>> processes_;
};

class ShellHarness {
public:
    explicit ShellHarness(ShellOptions options = {});
    ~ShellHarness();

    FakePlatform fakes;
    std::filesystem::path root;       // the private folder; removed at the end
    std::filesystem::path bundle;     // root/Lirano Music.app
    std::filesystem::path resources;  // bundle/Contents/Resources
    std::filesystem::path home;       // HOME of the service
    std::filesystem::path container;  // the application support folder
    std::shared_ptr<MusicApplication> app;

    // The launcher the application gets: the fake one, or the real one tracked.
    ProcessLauncher& processLauncher();
    // The platform the application gets.
    Platform platform();

    // Creates the application object (once); `applicationDidFinishLaunching` is the test's call.
    MusicApplication& make();
    void launch();
    // Puts a launched shell back where launch() left it, without launching
    // again: the application's service, quit, uninstall and connection state,
    // its transfers, the launch screen, the pending work and timers, and the
    // fakes' records. Fuzz targets call it between inputs.
    void rewind();
    // Ends every real process and waits until their last hand-offs landed;
    // the destructor does it too.
    void shutdown();
    void drain() { fakes.mainQueue.runUntilIdle(); }

    FakeWebView& webView() { return *fakes.ui.webView(); }
    FakeLaunchSurface& surface() { return *fakes.ui.surface(); }
    const LaunchScreenState& screen() { return fakes.ui.surface()->current(); }

private:
    struct Launched;
    std::shared_ptr<Launched> launched_;
    ShellOptions options_;
    std::unique_ptr<HttpClient> realHttp_;
    TrackingLauncher tracking_{fakes.realProcesses};
};

}  // namespace lirano::testing
