#pragma once
// The application object with real child processes (Node.js) and real HTTP,
// on a copy of the built bundle in a private temporary folder. Everything
// the service or an uninstall may write, move or remove lives in that
// folder: the bundle, HOME and its data container, the caches with the
// runtime, the temporary directory and the Trash.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "FakePlatform.h"
#include "ShippedNode.h"
#include "app/MusicApplication.h"
#include "launch/MusicLaunchView.h"
#include "platform/curl/CurlHttpClient.h"
#include "support/Files.h"

namespace lirano::testing {

// Real processes whose termination handlers are counted, so the test never
// ends while a monitor thread may still hand something to the main queue.
class TrackedLauncher final : public ProcessLauncher {
public:
    std::shared_ptr<ChildProcess> create(ProcessSpec spec) override {
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        auto handler = std::move(spec.onTermination);
        // Runs on the process's monitor thread.
        spec.onTermination = [handler, delivered](int status) {
            if (handler)
                handler(status);
            *delivered = true;
        };
        auto process = real_.create(std::move(spec));
        std::lock_guard lock(mutex_);
        processes_.push_back({process, delivered});
        return process;
    }
    std::vector<std::shared_ptr<ChildProcess>> processes() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<ChildProcess>> all;
        for (const auto& entry : processes_)
            all.push_back(entry.process);
        return all;
    }
    // Every launched process was stopped and its end handed over.
    bool settled() const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : processes_) {
            const bool launched = entry.process->running() || entry.process->terminationStatus();
            if (entry.process->running())
                entry.process->kill();
            if (launched && !*entry.delivered)
                return false;
        }
        return true;
    }

private:
    struct Entry {
        std::shared_ptr<ChildProcess> process;
        std::shared_ptr<std::atomic<bool>> delivered;
    };
    PosixProcessLauncher real_;
    mutable std::mutex mutex_;
    std::vector<Entry> processes_;
};

// libcurl requests whose completions are counted for the same reason.
class TrackedHttpClient final : public HttpClient {
public:
    void send(HttpRequest request, std::function<void(Result<HttpResponse>)> completion) override {
        ++inFlight_;
        // Runs on the request's thread.
        real_.send(std::move(request), [this, completion = std::move(completion)](Result<HttpResponse> answer) {
            completion(std::move(answer));
            --inFlight_;
        });
    }
    bool settled() const { return inFlight_ == 0; }

private:
    CurlHttpClient real_;
    std::atomic<int> inFlight_{0};
};

class RealServiceHarness : public ::testing::Test {
public:
    void SetUp() override { fresh(); }
    void TearDown() override {
        if (fake) {
            EXPECT_TRUE(fake->mainQueue.runUntil([&] { return launcher->settled() && http->settled(); }, std::chrono::seconds(30)));
            fake->backgroundQueue.runAll();
            fake->mainQueue.runUntilIdle();
        }
        app.reset();
        if (!folder.empty())
            removeQuietly(folder);
        folder.clear();
    }

    // A new private world; `entry` replaces the service program with a scripted
    // one; `dataHome` (inside the world) replaces the default data container.
    void fresh(const std::string& entry = {}, const std::filesystem::path& dataHome = {}) {
        TearDown();
        holder = std::make_unique<FakePlatform>(ProcessMode::Real);
        fake = holder.get();
        launcher = std::make_unique<TrackedLauncher>();
        http = std::make_unique<TrackedHttpClient>();
        folder = *createPrivateWorkFolder(temporaryDirectory(), "quit-integration");
        bundle = folder / "Applications" / "Lirano Music.app";
        resources = bundle / "Contents" / "Resources";
        home = folder / "home";
        container = dataHome.empty() ? home / ".local" / "share" : folder / dataHome;
        runtimeRoot = folder / "caches" / "Lirano Music Runtime";
        const char* built = std::getenv("LIRANO_BUNDLE_DIR");
        ASSERT_NE(built, nullptr);
        std::filesystem::create_directories(resources);
        std::filesystem::copy(std::filesystem::path(built) / "Contents" / "Resources", resources,
                              std::filesystem::copy_options::recursive);
        // The profile of an installed website build, whatever the source tree ships.
        ASSERT_TRUE(writePrivateFile(resources / "desktop.json",
                                     R"({"schema":"music.desktop-shell/v1","channel":"website","prototype":false})"));
        if (!entry.empty())
            std::filesystem::copy_file(fixture(entry), resources / "desktop-entry.mjs",
                                       std::filesystem::copy_options::overwrite_existing);
        for (const auto& dir : {home, container, folder / "tmp", folder / "Trash", runtimeRoot / "node-v22" / "bin"})
            std::filesystem::create_directories(dir);
        ASSERT_TRUE(writePrivateFile(runtimeRoot / "node-v22" / "bin" / "node", "runtime"));

        fake->system.bundle = bundle;
        fake->system.resources = resources;
        fake->system.cacheDirectory = folder / "caches";
        fake->system.temporary = folder / "tmp";
        fake->system.home = home;
        fake->system.supportDirectories = {container};
        fake->system.pid = static_cast<int>(::getpid());  // the service watches its owner's pid
        fake->system.variables = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"TMPDIR", (folder / "tmp").string()},
                                  {"LANG", "C.UTF-8"}, {"NODE_OPTIONS", "--require=/nonexistent/hook.js"},
                                  {"XDG_DATA_HOME", "/nonexistent/xdg"}};
        fake->workspace.trashFolder = folder / "Trash";

        Platform platform = fake->platform();
        platform.processes = launcher.get();
        platform.http = http.get();
        app = std::make_shared<MusicApplication>(platform);
        StateForTests::write(app->serviceRun).runtimeNode = shippedNode();
    }

    static std::filesystem::path fixture(const std::string& name) {
        return std::filesystem::path(std::getenv("LIRANO_SOURCE_DIR")) / "tests" / "fixtures" / "services" / name;
    }

    // The window, web view and launch screen on the fake interface, and the
    // connection run of the real service; the storage panel picks HOME.
    void launchAndWaitForReady() {
        fake->ui.panelsFake.folderScript.push_back(home);
        app->applicationDidFinishLaunching();
        ASSERT_TRUE(fake->mainQueue.runUntil([&] { return app->connection->lifecycleAttached && !fake->ui.webView()->loads.empty(); },
                                             std::chrono::seconds(30)))
            << "launch screen: " << app->launchView->message();
    }

    // A capability call from the page's side of the origin.
    Result<Json> call(const std::string& capability, const Json& arguments) const {
        HttpRequest request;
        request.method = "POST";
        request.url = app->connection->origin->resolve("/api/call")->text();
        std::string originHeader = app->connection->origin->text();
        while (!originHeader.empty() && originHeader.back() == '/')
            originHeader.pop_back();
        request.headers = {{"Content-Type", "application/json"}, {"Origin", originHeader}};
        request.body = compactJson(Json{{"capability", capability}, {"arguments", arguments}});
        request.timeoutSeconds = 10;
        auto response = CurlHttpClient::perform(request);
        if (!response)
            return fail(response.error());
        if (response->status < 200 || response->status > 299)
            return fail("test", static_cast<int>(response->status), response->body);
        auto body = parseJson(response->body);
        if (!body)
            return fail("test", 0, "not JSON");
        return *body;
    }

    std::filesystem::path quitReceiptPath() const {
        return folder / "caches" / "Lirano Music" / "quit-receipts" / ("native-" + std::to_string(fake->system.pid) + ".json");
    }
    std::optional<Json> quitReceipt() const {
        auto text = readWholeFile(quitReceiptPath());
        return text ? parseJsonObject(*text) : std::nullopt;
    }
    const FakeAlerts::Shown* lastAlert() const {
        return fake->ui.alertsFake.shown.empty() ? nullptr : &fake->ui.alertsFake.shown.back();
    }
    std::vector<std::shared_ptr<ChildProcess>> runs(const std::string& first) const {
        std::vector<std::shared_ptr<ChildProcess>> found;
        for (const auto& process : launcher->processes())
            if (process->spec().arguments.size() > 2 && process->spec().arguments[2] == first)
                found.push_back(process);
        return found;
    }
    bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
        return fake->mainQueue.runUntil(condition, std::chrono::seconds(seconds));
    }

    std::unique_ptr<FakePlatform> holder;
    FakePlatform* fake = nullptr;
    std::unique_ptr<TrackedLauncher> launcher;
    std::unique_ptr<TrackedHttpClient> http;
    std::filesystem::path folder, bundle, resources, home, container, runtimeRoot;
    std::shared_ptr<MusicApplication> app;
};

}  // namespace lirano::testing
