// The page's alert, confirm and prompt, its file picker and its microphone
// request. Only frames of the local origin get a dialog; every other frame
// gets the refusing answer at once.
#include "app/MusicApplication.h"
#include "platform/UserInterface.h"
#include "web/PageText.h"

namespace lirano {
namespace {

constexpr std::size_t kPageTextCharacters = 4000;

}  // namespace

// Main thread: window.alert() in a frame of the page.
void MusicApplication::runJavaScriptAlert(const std::string& message, const FrameInfo& frame, std::function<void()> done) {
    if (!trustedFrame(frame) || !platform().ui) {
        done();
        return;
    }
    AlertSpec spec;
    spec.messageText = interfaceCopy.brand();
    spec.informativeText = prefixCharacters(message, kPageTextCharacters);
    spec.buttons = {interfaceCopy.text("ok", "好")};
    spec.sheetWindow = window.get();
    // Main thread: the sheet ended.
    platform().ui->alerts().show(std::move(spec), [done = std::move(done)](AlertResponse) { done(); });
}

// Main thread: window.confirm() in a frame of the page.
void MusicApplication::runJavaScriptConfirm(const std::string& message, const FrameInfo& frame,
                                            std::function<void(bool)> done) {
    if (!trustedFrame(frame) || !platform().ui) {
        done(false);
        return;
    }
    AlertSpec spec;
    spec.messageText = interfaceCopy.brand();
    spec.informativeText = prefixCharacters(message, kPageTextCharacters);
    spec.buttons = {interfaceCopy.text("confirm", "确认"), interfaceCopy.text("cancel", "取消")};
    spec.sheetWindow = window.get();
    // Main thread: the sheet ended; only the first button confirms.
    platform().ui->alerts().show(std::move(spec),
                                 [done = std::move(done)](AlertResponse response) { done(response.firstButton()); });
}

// Main thread: window.prompt() in a frame of the page.
void MusicApplication::runJavaScriptTextInput(const std::string& prompt, const std::optional<std::string>& defaultText,
                                              const FrameInfo& frame, std::function<void(std::optional<std::string>)> done) {
    if (!trustedFrame(frame) || !platform().ui) {
        done(std::nullopt);
        return;
    }
    AlertSpec spec;
    spec.messageText = interfaceCopy.brand();
    spec.informativeText = prefixCharacters(prompt, kPageTextCharacters);
    spec.buttons = {interfaceCopy.text("confirm", "确认"), interfaceCopy.text("cancel", "取消")};
    spec.textField = AlertTextField{defaultText.value_or(""), 320, 24};
    spec.sheetWindow = window.get();
    // Main thread: the sheet ended; the field's text only with the first button.
    platform().ui->alerts().show(std::move(spec), [done = std::move(done)](AlertResponse response) {
        if (response.firstButton())
            done(response.fieldText);
        else
            done(std::nullopt);
    });
}

// Main thread: a file input of the page opens the picker.
void MusicApplication::runOpenPanel(const OpenPanelParameters& parameters, const FrameInfo& frame,
                                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
    if (!trustedFrame(frame) || !platform().ui) {
        done(std::nullopt);
        return;
    }
    OpenPanelSpec spec;
    spec.canChooseFiles = true;
    spec.canChooseDirectories = parameters.allowsDirectories;
    spec.allowsMultipleSelection = parameters.allowsMultipleSelection;
    spec.canCreateDirectories = false;
    platform().ui->panels().open(std::move(spec), std::move(done));
}

// Main thread: the page asks for a camera or the microphone.
void MusicApplication::requestMediaCapturePermission(const FrameInfo& frame, MediaCaptureType type,
                                                     std::function<void(MediaCapturePermission)> decide) {
    // The microphone alone, from the workspace, goes to the system's own
    // permission flow; nothing is ever granted here directly.
    if (type == MediaCaptureType::Microphone && trustedFrame(frame))
        decide(MediaCapturePermission::Prompt);
    else
        decide(MediaCapturePermission::Deny);
}

}  // namespace lirano
