/*
 * Checks that rewinding a used shell makes it behave like a new one. Two shells get the same
 * status lines, one just launched and one that handled other lines first and was then rewound.
 * observe takes a snapshot of each and expectSame compares the two field by field. The recorded
 * counts are compared as well, so an alert or process left from before the rewind would make the
 * numbers differ.
 */
#include <gtest/gtest.h>

#include "ShellHarness.h"
#include "launch/MusicLaunchView.h"

namespace lirano::testing {
namespace {

struct Observed {
    std::optional<std::string> origin;
    std::vector<std::string> loads;
    LaunchScreenState screen;
    std::size_t alerts = 0;
    std::size_t folderPanels = 0;
    std::size_t processes = 0;
    std::string quitPhase;
    bool workspaceLoaded = false;
    std::size_t timers = 0;
};

// The queue is drained after each line, so the effects of one are finished before the next
// arrives. A line that does not parse is passed over.
void feed(ShellHarness& shell, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (auto message = parseJson(line))
            shell.app->receive(*message, true);
        shell.drain();
    }
}

// Copies the values out, so the snapshot does not change with the shell afterwards. The origin
// stays empty when none is set.
Observed observe(ShellHarness& shell) {
    Observed seen;
    auto& app = *shell.app;
    if (app.connection->origin)
        seen.origin = app.connection->origin->text();
    for (const auto& load : shell.webView().loads)
        seen.loads.push_back(load.url.text());
    seen.screen = shell.screen();
    seen.alerts = shell.fakes.ui.alertsFake.shown.size();
    seen.folderPanels = shell.fakes.ui.panelsFake.folderPanels.size();
    seen.processes = shell.fakes.fakeProcesses.created.size();
    seen.quitPhase = phaseText(app.quit->quitPhase);
    seen.workspaceLoaded = app.connection->workspaceLoaded;
    seen.timers = shell.fakes.mainQueue.pendingTimers();
    return seen;
}

// Of the screen, four fields are compared one by one, so a failure names the one that differs.
void expectSame(const Observed& a, const Observed& b) {
    EXPECT_EQ(a.origin, b.origin);
    EXPECT_EQ(a.loads, b.loads);
    EXPECT_EQ(a.screen.message, b.screen.message);
    EXPECT_EQ(a.screen.visible, b.screen.visible);
    EXPECT_EQ(a.screen.retryHidden, b.screen.retryHidden);
    EXPECT_EQ(a.screen.messageColor, b.screen.messageColor);
    EXPECT_EQ(a.alerts, b.alerts);
    EXPECT_EQ(a.folderPanels, b.folderPanels);
    EXPECT_EQ(a.processes, b.processes);
    EXPECT_EQ(a.quitPhase, b.quitPhase);
    EXPECT_EQ(a.workspaceLoaded, b.workspaceLoaded);
    EXPECT_EQ(a.timers, b.timers);
}

// A rewound shell answers status lines as a freshly launched one does,
// whatever the lines before the rewind did.
TEST(ShellRewind, ARewoundShellAnswersLikeAFreshlyLaunchedOne) {
    const std::vector<std::string> before = {
        R"({"type":"ready","origin":"http://127.0.0.1:18431","instance":"i1","version":"1"})",
        R"({"type":"error","message":"broken"})",
        R"({"type":"storage_required","suggested_directory":"/tmp"})",
        R"({"type":"confirmation_required","message":"m"})",
        R"({"type":"connection","state":"offline","message":"x"})",
    };
    const std::vector<std::vector<std::string>> after = {
        {R"({"type":"progress","message":"正在准备"})"},
        {R"({"type":"ready","origin":"http://127.0.0.1:18500","instance":"i2","version":"2"})"},
        {R"({"type":"error","message":"again"})", R"({"type":"storage_updated"})"},
    };
    // Both shells get the same HTTP answer, so a difference cannot come from the service.
    const auto attach = [](const HttpRequest&) -> Result<HttpResponse> {
        return FakeHttpClient::response(200, R"({"attached":true})");
    };
    for (const auto& lines : after) {
        ShellHarness fresh;
        fresh.fakes.http.responder = attach;
        fresh.launch();
        feed(fresh, lines);

        ShellHarness rewound;
        rewound.fakes.http.responder = attach;
        rewound.launch();
        feed(rewound, before);
        // Comes after the earlier lines and before the compared ones, so what it fails to reset
        // shows up in the snapshot.
        rewound.rewind();
        feed(rewound, lines);

        // The checks sit in a shared function, so this adds the first line of the case to a
        // failure message.
        SCOPED_TRACE(lines.front());
        expectSame(observe(fresh), observe(rewound));
    }
}

}  // namespace
}  // namespace lirano::testing
