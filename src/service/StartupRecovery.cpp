// Handing the start over to a verified earlier copy of the application.
#include "app/MusicApplication.h"
#include "launch/MusicLaunchView.h"
#include "platform/Alerts.h"
#include "platform/SystemInfo.h"
#include "platform/UserInterface.h"
#include "platform/Workspace.h"

namespace lirano {

// The startup recovery's one writer.
class RecoveryWriter {
public:
    // Both places that set startupHandedOff go through here.
    static RecoveryState& of(MusicApplication& app) { return app.recovery.write({}); }
};

namespace {

// "." and ".." and repeated or trailing separators resolved, without
// consulting the file system.
std::filesystem::path standardForm(const std::filesystem::path& path) {
    // lexically_normal keeps a trailing separator, hence the loop: "/Apps/x/../A.app/" first
    // becomes "/Apps/A.app/", then "/Apps/A.app". The size check keeps the root "/" from becoming
    // empty.
    auto normal = path.lexically_normal();
    auto text = normal.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Only `bundle` is normalised here, so `target` must already be in standard form. A missing bundle
// matches nothing.
bool sameBundle(const std::optional<std::filesystem::path>& bundle, const std::filesystem::path& target) {
    return bundle && standardForm(*bundle) == target;
}

}  // namespace

void MusicApplication::offerStartupRecovery(const std::string& application, const std::string& message) {
    const auto target = standardForm(application);
    const auto ownBundle = platform().system->bundlePath();
    // A relative path, something other than an .app bundle, or this very copy cannot take over the
    // start; the service's message is then shown as a plain error without an offer.
    if (!application.starts_with("/") || target.extension() != ".app" || target.stem().empty() ||
        sameBundle(ownBundle, target)) {
        showError(message, RetryAvailable::No);
        return;
    }
    if (launchView)
        launchView->present(message, std::nullopt, Failure::Yes);

    AlertSpec alert;
    alert.messageText = interfaceCopy.text("openVerified", "打开已验证的版本？");
    alert.informativeText = message;
    alert.buttons = {interfaceCopy.text("openVerified", "打开已验证的版本"), interfaceCopy.text("cancel", "取消")};
    alert.sheetWindow = window.get();
    platform().ui->alerts().show(std::move(alert), weakly(weak_from_this(), [target, message](MusicApplication& app, AlertResponse response) {
        // A quit may have begun while the alert was open; the answer must not start another copy
        // then.
        if (app.quit->quitting)
            return;
        if (!response.firstButton()) {
            app.showError(message, RetryAvailable::No);
            return;
        }
        auto& workspace = *app.platform().workspace;
        // A copy that already runs is brought forward instead of opening a second instance of it.
        for (const auto& running : workspace.runningApplications()) {
            if (sameBundle(running.bundle, target)) {
                workspace.activateApplication(running);
                // Set before terminate, so that code running during termination can already read
                // it.
                RecoveryWriter::of(app).startupHandedOff = true;
                app.terminate();
                return;
            }
        }
        workspace.openApplicationInstance(
            target, app.platform().mainQueue->bind(app.weak_from_this(), [target](MusicApplication& self, Result<std::filesystem::path> launched) {
                if (self.quit->quitting)
                    return;
                // Success alone is not enough: if the system reports a different bundle than the
                // one asked for, this copy stays open and shows the error.
                if (launched && standardForm(*launched) == target) {
                    RecoveryWriter::of(self).startupHandedOff = true;
                    self.terminate();
                    return;
                }
                self.showError(self.interfaceCopy.text("recoverOpenFailed",
                                                       "无法打开已验证的版本。请在访达中打开你此前使用的Lirano Music。"),
                               RetryAvailable::No);
            }));
    }));
}

}  // namespace lirano
