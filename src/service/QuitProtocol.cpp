// PLACEHOLDER: minimal quit operations so the shell links and runs until the
// real quit protocol replaces this file. Nothing here asks the service,
// writes a receipt or waits.
#include "app/MusicApplication.h"
#include "platform/Workspace.h"

namespace lirano {

MusicApplication::TerminateReply MusicApplication::applicationShouldTerminate() {
    // Placeholder: grants every request at once.
    return TerminateReply::Now;
}

bool MusicApplication::applicationShouldTerminateAfterLastWindowClosed() const { return false; }

void MusicApplication::terminate() {
    // Placeholder: no "later" answers yet.
    if (applicationShouldTerminate() == TerminateReply::Now && platform().workspace)
        platform().workspace->terminate();
}

void MusicApplication::replyToApplicationShouldTerminate(bool terminateNow) {
    if (terminateNow && platform().workspace)
        platform().workspace->terminate();
}

void MusicApplication::prepareLocalShutdown(std::optional<bool>) {
    // Placeholder: no quit is ever in its query phase.
}

void MusicApplication::finishQuit(bool, const std::string&) {
    // Placeholder: ends the quit without a receipt.
    if (!quitting || quitFinished)
        return;
    quitFinished = true;
    quitPhase = "finished";
    replyToApplicationShouldTerminate(true);
}

void MusicApplication::stopLocalTasks() {}
void MusicApplication::stopVoiceCapture() {}
void MusicApplication::showUninstall() {}

}  // namespace lirano
