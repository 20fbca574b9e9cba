#pragma once
// Real child processes under the fake user interface: the reference service
// (or a scripted stand-in) run by the bundled Node.js, real loopback HTTP, and a
// web view that "loads" a page by fetching it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "ShellHarness.h"
#include "ShippedNode.h"
#include "launch/MusicLaunchView.h"
#include "platform/ChildProcess.h"
#include "platform/curl/CurlHttpClient.h"

namespace lirano::testing {

using SteadyClock = std::chrono::steady_clock;

// Wraps the real launcher to note when each "ready" line arrives.
class TimingLauncher final : public ProcessLauncher {
public:
    explicit TimingLauncher(ProcessLauncher& inner) : inner_(inner) {}
    std::shared_ptr<ChildProcess> create(ProcessSpec spec) override {
        auto reader = std::move(spec.onStandardOutput);
        spec.onStandardOutput = [this, reader](std::string_view bytes) {
            if (bytes.find("\"type\":\"ready\"") != std::string_view::npos) {
                std::lock_guard lock(mutex_);
                readyAt.push_back(SteadyClock::now());
            }
            if (reader)
                reader(bytes);
        };
        return inner_.create(std::move(spec));
    }
    std::vector<SteadyClock::time_point> readyTimes() {
        std::lock_guard lock(mutex_);
        return readyAt;
    }

private:
    ProcessLauncher& inner_;
    std::mutex mutex_;
    std::vector<SteadyClock::time_point> readyAt;
};

// Wraps the real client to note when each call leaves and its answer returns.
class TimingHttpClient final : public HttpClient {
public:
    struct Call {
        std::string url;
        std::string body;
        SteadyClock::time_point sent, answered;
        long status = 0;
    };
    // Requests still out hold this object: wait for their answers (all have timeouts).
    ~TimingHttpClient() override {
        std::unique_lock lock(mutex_);
        answered_.wait_for(lock, std::chrono::seconds(30), [this] { return outstanding_ == 0; });
    }
    void send(HttpRequest request, std::function<void(Result<HttpResponse>)> completion) override {
        const auto index = record(request);
        inner_.send(std::move(request), [this, index, completion = std::move(completion)](Result<HttpResponse> answer) {
            {
                std::lock_guard lock(mutex_);
                calls_[index].answered = SteadyClock::now();
                calls_[index].status = answer ? answer->status : -1;
            }
            completion(std::move(answer));
            std::lock_guard lock(mutex_);
            --outstanding_;
            answered_.notify_all();
        });
    }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::size_t record(const HttpRequest& request) {
        std::lock_guard lock(mutex_);
        ++outstanding_;
        calls_.push_back({request.url, request.body, SteadyClock::now(), {}, 0});
        return calls_.size() - 1;
    }
    CurlHttpClient inner_;
    std::mutex mutex_;
    std::condition_variable answered_;
    int outstanding_ = 0;
    std::vector<Call> calls_;
};

class RealServiceTest : public ::testing::Test {
protected:
    explicit RealServiceTest(bool referenceService = true)
        : shell(ShellOptions{.processes = ProcessMode::Real, .realResources = referenceService, .node = shippedNode()}),
          launcher(shell.processLauncher()) {
        shell.fakes.httpClient = &http;
    }

    void TearDown() override { shell.shutdown(); }

    ShellHarness shell;
    TimingLauncher launcher;
    TimingHttpClient http;
    std::vector<SteadyClock::time_point> loadCalls;

    // Creates the application with the timing launcher and a web view that
    // fetches what it loads.
    void start() {
        auto platform = shell.platform();
        platform.processes = &launcher;
        shell.app = std::make_shared<MusicApplication>(platform);
        StateForTests::write(shell.app->serviceRun).runtimeNode = shippedNode();
        shell.app->applicationDidFinishLaunching();
        shell.webView().onLoad = [this](const Url& url) {
            loadCalls.push_back(SteadyClock::now());
            // The engine reports the load later, on the main thread.
            shell.fakes.mainQueue.post([this, url] {
                HttpRequest request;
                request.url = url.text();
                request.timeoutSeconds = 10;
                auto page = CurlHttpClient::perform(request);
                if (page && page->status == 200 && page->mimeType == "text/html")
                    shell.webView().finishLoad();
                else
                    shell.webView().failProvisionalLoad(Error::make("WebKitNetworkError", 1, "load failed"));
            });
        };
        shell.drain();
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return shell.fakes.mainQueue.runUntil(condition, limit);
    }
    MusicApplication& app() { return *shell.app; }
    const LaunchScreenState& screen() { return shell.screen(); }
    std::filesystem::path serviceLog() const { return shell.container / "Lirano Music Service" / "logs" / "service.log"; }
    std::string readFile(const std::filesystem::path& file) const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Answers the first storage question with a folder inside the private root.
    std::filesystem::path chooseStorageOnce() {
        const auto chosen = shell.root / "Music";
        std::filesystem::create_directories(chosen);
        shell.fakes.ui.panelsFake.folderScript.push_back(chosen);
        return chosen / "Lirano Music";
    }
};

}  // namespace lirano::testing
