/*
 * Drives a launched shell from the outside, with the test playing the worker, the HTTP service and
 * the page. Helpers write status lines to a fake child's standard output and then drain the
 * shell's queues. Requests the shell sends in reaction are answered by one responder that two
 * members steer. Launch comes first, because the helpers that speak for the worker dereference the
 * newest process.
 */
#pragma once
// The shell launched on the fake platform with fake child processes and a
// scripted local HTTP service.
#include <gtest/gtest.h>

#include "ShellHarness.h"
#include "launch/MusicLaunchView.h"
#include "platform/ChildProcess.h"

namespace lirano::testing {

class SupervisionTest : public ::testing::Test {
protected:
    explicit SupervisionTest(ShellOptions options = {}) : shell(std::move(options)) {
        // The answer is worked out per request, so changing healthStatus or attachFails in the
        // middle of a test applies from the next request on. URLs other than the health check get
        // the attach answer.
        shell.fakes.http.responder = [this](const HttpRequest& request) -> Result<HttpResponse> {
            if (request.url.ends_with("/api/health"))
                return FakeHttpClient::response(healthStatus, "");
            if (attachFails)
                return fail("LiranoHttp", 7, "refused");
            return FakeHttpClient::response(200, R"({"attached":true})");
        };
    }

    ShellHarness shell;
    long healthStatus = 200;
    bool attachFails = false;

    MusicApplication& app() { return *shell.app; }
    FakeProcessLauncher& processes() { return shell.fakes.fakeProcesses; }
    FakeChildProcess& worker() { return *processes().last(); }
    FakeWebView& web() { return shell.webView(); }
    const LaunchScreenState& screen() { return shell.screen(); }

    void launch() { shell.launch(); }
    // A status line on the newest worker's standard output.
    void say(const std::string& json, FakeChildProcess* process = nullptr) {
        (process ? *process : worker()).writeStandardOutput("LIRANO_DESKTOP " + json + "\n");
        shell.drain();
    }
    void ready(const std::string& origin = "http://127.0.0.1:18431", const std::string& instance = "i1",
               const std::string& version = "1.0.0", FakeChildProcess* process = nullptr) {
        say(R"({"type":"ready","origin":")" + origin + R"(","instance":")" + instance + R"(","version":")" + version + R"("})",
            process);
    }
    // Ready, attached, the page loaded and finished.
    void loaded() {
        launch();
        ready();
        web().finishLoad();
        shell.drain();
        // A fatal assertion leaves only this helper, so the calling test goes on after a failure
        // here.
        ASSERT_TRUE(app().connection->workspaceLoaded);
    }
    std::vector<HttpRequest> calls() const {
        std::vector<HttpRequest> out;
        for (auto& request : shell.fakes.http.requests())
            if (request.url.ends_with("/api/call"))
                out.push_back(request);
        return out;
    }
    std::vector<std::string> events(const std::string& field = "state") {
        std::vector<std::string> out;
        for (auto& event : web().connectionEvents())
            out.push_back(event.value(field, ""));
        // An event without the asked field gives an empty string, so positions still match the
        // events sent.
        return out;
    }
};

}  // namespace lirano::testing
