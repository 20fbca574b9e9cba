#pragma once
// The share picker on the Linux desktop, which has no share sheet: a dialog
// on the main window that lists the prepared files and offers what the
// desktop can really do with them:
//   - open the audio with another application (a chooser of the
//     applications registered for its type, in the interface language);
//   - send both files by e-mail as attachments, through the desktop's Email
//     portal (org.freedesktop.portal.Email) or, without one, a mail program
//     such as xdg-email, and only where one of them is there;
//   - show them in the file manager.
// Every text comes from the interface copy, so the dialogs speak the
// interface language, not GTK's process locale.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/SharePicker.h"

namespace lirano {
class Workspace;
}

namespace lirano::gtk {

class DialogAutomation;

class GtkSharePicker final : public SharePicker, public std::enable_shared_from_this<GtkSharePicker> {
public:
    // The interface copy's lookup: text(key, Chinese fallback).
    using Text = std::function<std::string(const char* key, const char* fallback)>;
    struct Services {
        std::function<GtkWindow*()> mainWindow;
        Workspace* workspace = nullptr;
        Text text;
        DialogAutomation* automation = nullptr;
        // The bus the Email portal is asked on (the session bus when unset).
        std::function<GDBusConnection*()> bus;
        std::string portalName = "org.freedesktop.portal.Desktop";
        // Composes a mail with --subject and --attach where no portal does.
        std::string mailProgram = "xdg-email";
    };
    // The picker's buttons, by response; the first offered is the default.
    enum Response { kOpenWith = 1, kEmail = 2, kReveal = 3, kClose = 4 };

    explicit GtkSharePicker(Services services);
    ~GtkSharePicker() override;
    void show(const std::vector<std::filesystem::path>& items, WebView& anchor) override;

    // The picker or the application chooser on screen, for tests.
    GtkWindow* picker() const { return picker_; }
    GtkWindow* chooser() const { return chooser_; }

    struct Request;

private:
    // How a mail with attachments can be composed on this desktop.
    enum class MailRoute { None, Portal, Program };
    // Finds the mail route (asking the portal on the bus), then calls `then`
    // on the main thread.
    void findMailRoute(std::function<void(MailRoute)> then);
    void present(const std::vector<std::filesystem::path>& items, MailRoute route);
    void choose(std::shared_ptr<Request> request);
    void email(std::shared_ptr<Request> request);
    void failed();
    void track(GtkWindow*& slot, GtkWidget* dialog);

    Services services_;
    GtkWindow* picker_ = nullptr;
    GtkWindow* chooser_ = nullptr;
};

}  // namespace lirano::gtk
