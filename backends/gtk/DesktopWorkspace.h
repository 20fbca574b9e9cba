#pragma once
// The desktop around the application on Linux: the default browser and
// mail program through GIO, the freedesktop Trash, the file manager's D-Bus
// interface (with the portal and the parent folder as fallbacks), other
// copies of the application started as programs, and GTK's animation setting.
#include <functional>

#include "platform/Workspace.h"

namespace lirano::gtk {

class DesktopWorkspace final : public Workspace {
public:
    // What only the running GTK application can do; set once the window exists.
    struct ApplicationHooks {
        std::function<void()> activate;
        std::function<bool()> active;
        std::function<void()> terminate;
    };
    void setApplicationHooks(ApplicationHooks hooks) { hooks_ = std::move(hooks); }

    void openUrl(const std::string& url) override;
    Status openApplication(const std::filesystem::path& bundle, const std::vector<std::string>& arguments) override;
    // Programs of this user running from inside an application bundle, found
    // through /proc, in process-id order.
    std::vector<RunningApplication> runningApplications() const override;
    // Asks the copy's GApplication to activate itself over D-Bus, which
    // brings its window to the front.
    void activateApplication(const RunningApplication& application) override;
    // Starts the copy's program; the completion gets the bundle once it runs.
    void openApplicationInstance(const std::filesystem::path& bundle,
                                 std::function<void(Result<std::filesystem::path>)> completion) override;
    void revealInFileManager(const std::vector<std::filesystem::path>& items) override;
    Result<std::filesystem::path> trash(const std::filesystem::path& item) override;
    // The Trash moves the item itself: that takes ownership of it and write
    // access to it and to the folder holding it.
    bool canMoveToTrash(const std::filesystem::path& item) const override;
    bool reduceMotion() const override;
    void activate() override;
    bool applicationActive() const override;
    void terminate() override;

    // The program inside a bundle that openApplication runs.
    static std::filesystem::path programOf(const std::filesystem::path& bundle);
    // The GApplication object path of an application id.
    static std::string objectPathOf(const std::string& applicationId);
    // Only these schemes are ever handed to the desktop.
    static bool externalScheme(const std::string& url);

private:
    ApplicationHooks hooks_;
};

}  // namespace lirano::gtk
