#pragma once
// An application object on the fake platform, put into the state a quit
// starts from (runtime present, service ready or not), with helpers to read
// the quit receipt and to find the service runs the quit started.
#include <gtest/gtest.h>

#include "CaptureDevices.h"
#include "FakePlatform.h"
#include "app/MusicApplication.h"
#include "launch/MusicLaunchView.h"
#include "support/Files.h"

namespace lirano::testing {

class QuitHarness : public ::testing::Test {
public:
    void SetUp() override { fresh(); }
    void TearDown() override {
        app.reset();
        if (!folder.empty())
            removeQuietly(folder);
        folder.clear();
    }

    // A new platform, folder and application object (table cases call it per row).
    void fresh() {
        TearDown();
        holder = std::make_unique<FakePlatform>();
        fake = holder.get();
        folder = *createPrivateWorkFolder(temporaryDirectory(), "quit-test");
        fake->system.cacheDirectory = folder / "caches";
        fake->system.temporary = folder / "tmp";
        fake->system.resources = folder / "Resources";
        std::filesystem::create_directories(folder / "tmp");
        std::filesystem::create_directories(folder / "Resources");
        app = std::make_shared<MusicApplication>(capture.with(fake->platform()));
        app->window = fake->ui.createMainWindow(WindowSpec{});
        app->launchView = std::make_shared<MusicLaunchView>(
            fake->ui.createLaunchSurface(*app->window, MusicLaunchView::look()), app->interfaceCopy, false);
        StateForTests::write(app->serviceRun).runtimeNode = "/opt/node/bin/node";
    }

    // The service said "ready" and the page loaded.
    void serviceReady(bool attached = true) {
        StateForTests::write(app->connection).workspaceReady = true;
        StateForTests::write(app->connection).workspaceLoaded = true;
        StateForTests::write(app->connection).origin = Url::parse("http://127.0.0.1:43110");
        StateForTests::write(app->connection).lifecycleAttached = attached;
    }
    // The task list answers at once with this body.
    void answerTasks(const std::string& body, long status = 200) {
        fake->http.responder = [body, status](const HttpRequest&) -> Result<HttpResponse> {
            return FakeHttpClient::response(status, body);
        };
    }
    // The quit menu item, then the queued query step.
    MusicApplication::TerminateReply requestQuit() {
        auto reply = app->applicationShouldTerminate();
        fake->mainQueue.runUntilIdle();
        return reply;
    }

    std::filesystem::path receiptPath() const {
        return folder / "caches" / "Lirano Music" / "quit-receipts" / ("native-" + std::to_string(fake->system.pid) + ".json");
    }
    std::optional<Json> receipt() const {
        auto text = readWholeFile(receiptPath());
        if (!text)
            return std::nullopt;
        return parseJsonObject(*text);
    }
    // The service runs started with this first run argument, in order.
    std::vector<FakeChildProcess*> runs(const std::string& first) const {
        std::vector<FakeChildProcess*> found;
        for (const auto& process : fake->fakeProcesses.created)
            if (process->spec().arguments.size() > 2 && process->spec().arguments[2] == first)
                found.push_back(process.get());
        return found;
    }
    void say(FakeChildProcess* run, const std::string& json) {
        run->writeStandardOutput("LIRANO_DESKTOP " + json + "\n");
        fake->mainQueue.runUntilIdle();
    }
    const FakeAlerts::Shown* lastAlert() const {
        return fake->ui.alertsFake.shown.empty() ? nullptr : &fake->ui.alertsFake.shown.back();
    }
    std::size_t taskQueries() const {
        std::size_t count = 0;
        for (const auto& request : fake->http.requests())
            if (request.body.find("music.runtime.tasks.list") != std::string::npos)
                ++count;
        return count;
    }

    CaptureDevices capture;
    std::unique_ptr<FakePlatform> holder;
    FakePlatform* fake = nullptr;
    std::filesystem::path folder;
    std::shared_ptr<MusicApplication> app;
};

}  // namespace lirano::testing
