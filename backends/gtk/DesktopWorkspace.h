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
    void revealInFileManager(const std::vector<std::filesystem::path>& items) override;
    Result<std::filesystem::path> trash(const std::filesystem::path& item) override;
    bool reduceMotion() const override;
    void activate() override;
    bool applicationActive() const override;
    void terminate() override;

    // The program inside a bundle that openApplication runs.
    static std::filesystem::path programOf(const std::filesystem::path& bundle);
    // Only these schemes are ever handed to the desktop.
    static bool externalScheme(const std::string& url);

private:
    ApplicationHooks hooks_;
};

}  // namespace lirano::gtk
