#pragma once
// A launched shell whose service has reported the local origin
// http://127.0.0.1:18431 and whose web view shows it; the page's events go
// through the web view's real delegate.
#include <gtest/gtest.h>

#include <string>

#include "FakeDownloads.h"
#include "ShellHarness.h"

namespace lirano::testing {

inline const std::string kOrigin = "http://127.0.0.1:18431";

inline Url url(const std::string& text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : *Url::parse("about:blank");
}

inline FrameInfo frameAt(const std::string& protocol, const std::string& host, int port, bool main = true) {
    return FrameInfo{main, SecurityOrigin{protocol, host, port}};
}
inline FrameInfo localFrame(bool main = true) { return frameAt("http", "127.0.0.1", 18431, main); }

class WebHostTest : public ::testing::Test {
protected:
    explicit WebHostTest(ShellOptions options = {}) : shell(std::move(options)) {}

    void SetUp() override {
        shell.launch();
        std::filesystem::create_directories(shell.fakes.system.temporary);
        StateForTests::write(app().connection).origin = url(kOrigin);
        web().currentUrl = url(kOrigin + "/works");
    }

    MusicApplication& app() { return *shell.app; }
    FakeWebView& web() { return shell.webView(); }
    WebViewDelegate& delegate() { return *web().delegate(); }
    FakeAlerts& alerts() { return shell.fakes.ui.alertsFake; }
    FakePanels& panels() { return shell.fakes.ui.panelsFake; }
    void drain() { shell.drain(); }

    // Posts on a channel and returns every reply that arrived once the main queue is idle.
    std::vector<ScriptReplyValue> post(const std::string& channel, const Json& body, const FrameInfo& frame = localFrame()) {
        const std::size_t before = web().replies.size();
        web().postMessage(ScriptMessage{channel, body, frame});
        drain();
        return std::vector<ScriptReplyValue>(web().replies.begin() + static_cast<long>(before), web().replies.end());
    }
    // The one reply of a message.
    ScriptReplyValue only(const std::vector<ScriptReplyValue>& replies) {
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? ScriptReplyValue{} : replies.front();
    }

    // The scripts that dispatched "lirano:mp4-download", as their detail objects.
    std::vector<Json> mp4Events() const {
        static const std::string prefix = "window.dispatchEvent(new CustomEvent('lirano:mp4-download',{detail:";
        std::vector<Json> events;
        for (const auto& evaluation : shell.fakes.ui.webView()->evaluations) {
            const std::string& script = evaluation.script;
            if (script.rfind(prefix, 0) != 0 || script.size() < prefix.size() + 3)
                continue;
            events.push_back(Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 3)));
        }
        return events;
    }

    ShellHarness shell;
};

}  // namespace lirano::testing
