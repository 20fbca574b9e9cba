/*
 * Checks that the application creates its voice recorder on first request and keeps it, and that a
 * refused microphone is explained in the right place. The microphone is set to denied, so a start
 * request ends in an error reply and an alert. The alert is a sheet when there is a window and the
 * application is active, otherwise it is application modal.
 */
#include <gtest/gtest.h>

#include "FakeAudioRecorder.h"
#include "FakeMicrophone.h"
#include "FakePlatform.h"
#include "app/MusicApplication.h"
#include "capture/LocalVoiceRecorder.h"
#include "support/Files.h"

namespace lirano {
namespace {

using namespace lirano::testing;

TEST(VoiceRecorderAccess, CreatedOnceFromThePlatformAndExplainsOnTheMainWindowWhenFrontmost) {
    FakePlatform fake;
    auto folder = createPrivateWorkFolder(temporaryDirectory(), "capture-access-test");
    ASSERT_TRUE(folder);
    fake.system.temporary = *folder;
    FakeMicrophone microphone;
    microphone.setStatus(MicrophoneAuthorizationStatus::Denied);
    FakeAudioRecorderFactory recorders;
    Platform platform = fake.platform();
    // The platform holds plain pointers to these locals, which are declared before the application
    // and so outlive it.
    platform.microphone = &microphone;
    platform.recorders = &recorders;
    auto app = std::make_shared<MusicApplication>(platform);

    EXPECT_FALSE(app->voice->voiceRecorder);
    auto recorder = app->ensureVoiceRecorder();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(app->ensureVoiceRecorder(), recorder);
    EXPECT_EQ(app->voice->voiceRecorder, recorder);

    auto window = std::make_shared<FakeWindow>();
    struct Case {
        std::shared_ptr<Window> window;
        bool active;
        AlertPresentation expected;
    };
    const Case cases[] = {
        {nullptr, true, AlertPresentation::ApplicationModal},
        {window, false, AlertPresentation::ApplicationModal},
        {window, true, AlertPresentation::Sheet},
    };
    auto& alerts = fake.ui.alertsFake;
    for (const auto& c : cases) {
        app->window = c.window;
        fake.workspace.active = c.active;
        std::optional<Result<Json>> reply;
        recorder->handle(Json{{"op", "start"}, {"id", "8b9c0d1e-2f3a-4b5c-9d6e-7f8091a2b3c4"}},
                         [&](Result<Json> r) { reply = std::move(r); });
        // Counted after handle returns, so the wait needs an alert shown later, from the main
        // queue, and not one from an earlier case.
        const auto before = alerts.shown.size();
        ASSERT_TRUE(fake.mainQueue.runUntil([&] { return reply && alerts.shown.size() > before; }));
        EXPECT_FALSE(*reply);
        EXPECT_EQ(alerts.shown.back().spec.presentation, c.expected);
        EXPECT_EQ(alerts.shown.back().spec.sheetWindow, c.expected == AlertPresentation::Sheet ? window.get() : nullptr);
    }
    // None of the refused starts may leave a file in the recorder's temporary folder.
    EXPECT_TRUE(std::filesystem::is_empty(*folder));
    removeQuietly(*folder);
}

}  // namespace
}  // namespace lirano
