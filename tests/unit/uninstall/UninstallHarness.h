/*
 * Builds the application for each test, plays the part of the removal process and looks up what a
 * run left behind. A test starts an attempt, adds lines to the log through writeLog() and ends the
 * process, after which the queues carry the run to its alert. fresh() replaces the platform,
 * folder and application together, so pointers and paths taken earlier no longer apply.
 */
#pragma once
// An application object on the fake platform with a private folder that
// holds everything an uninstall may touch: the bundle, the runtime cache,
// the temporary directory and a Trash. Nothing outside it is ever moved.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CaptureDevices.h"
#include "FakePlatform.h"
#include "app/MusicApplication.h"
#include "launch/MusicLaunchView.h"
#include "support/Files.h"

namespace lirano::testing {

// Builds a complete request. The typed confirmation is filled in when personal data is to be
// removed and left empty otherwise.
inline Json uninstallBody(bool models, bool personal) {
    return Json{{"confirmed", true}, {"remove_models", models}, {"remove_personal_data", personal},
                {"delete_confirmation", personal ? "DELETE" : ""}};
}

class UninstallHarness : public ::testing::Test {
public:
    void SetUp() override { fresh(); }
    // The order matters: the application goes first, then queued background jobs run while the
    // folder still exists, and the folder is deleted last. Clearing the path lets this run again
    // without deleting twice.
    void TearDown() override {
        app.reset();
        if (holder)
            holder->backgroundQueue.runAll();
        if (!folder.empty())
            removeQuietly(folder);
        folder.clear();
    }

    // Also called by SetUp, so a test that needs one setup need not call it. It tears down the
    // previous state first, which makes it usable inside loops.
    void fresh(ProcessMode mode = ProcessMode::Fake) {
        TearDown();
        holder = std::make_unique<FakePlatform>(mode);
        fake = holder.get();
        folder = *createPrivateWorkFolder(temporaryDirectory(), "uninstall-test");
        bundle = folder / "Applications" / "Lirano Music.app";
        resources = bundle / "Contents" / "Resources";
        std::filesystem::create_directories(resources);
        std::filesystem::create_directories(folder / "tmp");
        std::filesystem::create_directories(folder / "Trash");
        runtimeRoot = folder / "caches" / "Lirano Music Runtime";
        std::filesystem::create_directories(runtimeRoot / "node-v22" / "bin");
        EXPECT_TRUE(writePrivateFile(runtimeRoot / "node-v22" / "bin" / "node", "runtime"));
        // The website channel without a prototype mark is a profile that permits an uninstall.
        EXPECT_TRUE(writePrivateFile(resources / "desktop.json", R"({"schema":"music.desktop-shell/v1","channel":"website"})"));
        container = "/home/lirano/数据 目录/share";  // never touched: the removal process is a fake
        if (const char* source = std::getenv("LIRANO_SOURCE_DIR"))
            std::filesystem::copy_file(std::filesystem::path(source) / "resources" / "native-interface-languages.txt",
                                       resources / "native-interface-languages.txt");
        fake->system.supportDirectories = {container};
        fake->system.bundle = bundle;
        fake->system.resources = resources;
        fake->system.cacheDirectory = folder / "caches";
        fake->system.temporary = folder / "tmp";
        // NODE_OPTIONS is here to be filtered out: the removal process must not receive it.
        fake->system.variables = {{"PATH", "/usr/bin:/bin"}, {"HOME", (folder / "home").string()}, {"NODE_OPTIONS", "--inspect"}};
        fake->workspace.trashFolder = folder / "Trash";

        app = std::make_shared<MusicApplication>(capture.with(fake->platform()));
        app->window = fake->ui.createMainWindow(WindowSpec{});
        app->launchView = std::make_shared<MusicLaunchView>(
            fake->ui.createLaunchSurface(*app->window, MusicLaunchView::look()), app->interfaceCopy, false);
        // A verified runtime is required to begin, and a loaded workspace is required by the menu
        // command. Tests undo these to provoke a refusal.
        StateForTests::write(app->serviceRun).runtimeNode = "/opt/node/bin/node";
        StateForTests::write(app->connection).workspaceReady = true;
        StateForTests::write(app->connection).workspaceLoaded = true;
    }

    FakeChildProcess* process() const { return fake->fakeProcesses.last(); }
    std::filesystem::path logOf(const ChildProcess& run) const { return run.spec().standardOutput.file; }
    // The removal process writes to its log, as it would through its standard output.
    void writeLog(const std::string& text) const {
        // Needs a started attempt, since the path comes from its worker. The file is rewritten
        // with the old text in front, so repeated calls add to it like a real output stream.
        const auto log = logOf(*app->uninstall->uninstallWorker);
        const auto before = readWholeFile(log).value_or("");
        ASSERT_TRUE(writePrivateFile(log, before + text));
    }
    // The prefix tells messages from other output, and the line break marks a message as complete.
    static std::string line(const Json& message) { return "LIRANO_DESKTOP " + compactJson(message) + "\n"; }
    // The final report of a run that acted on the container every service run is given.
    Json report(bool personalPreserved, bool modelsPreserved) const {
        return Json{{"type", "uninstalled"},
                    {"personal_data_preserved", personalPreserved},
                    {"models_preserved", modelsPreserved},
                    {"container", container.string()},
                    {"data_root", (container / "Lirano Music Service").string()},
                    {"data_root_found", true}};
    }

    // The process ends; the judgement, the finishing step and the final alert follow.
    void endProcess(int status) {
        process()->exit(status);
        fake->mainQueue.runUntilIdle();
        fake->backgroundQueue.runAll();
        fake->mainQueue.runUntilIdle();
    }

    std::vector<std::filesystem::path> temporaryEntries(const std::string& prefix) const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "tmp"))
            if (entry.path().filename().string().starts_with(prefix))
                found.push_back(entry.path());
        return found;
    }
    // Points into the fake's own list, so read it before another alert is shown or fresh() is
    // called.
    const FakeAlerts::Shown* lastAlert() const {
        return fake->ui.alertsFake.shown.empty() ? nullptr : &fake->ui.alertsFake.shown.back();
    }

    // Lives as long as the fixture and is shared by each application that fresh() builds, so its
    // counters keep growing.
    CaptureDevices capture;
    std::unique_ptr<FakePlatform> holder;
    // Borrowed from holder and renewed with it.
    FakePlatform* fake = nullptr;
    std::filesystem::path folder, bundle, resources, runtimeRoot, container;
    std::shared_ptr<MusicApplication> app;
};

}  // namespace lirano::testing
