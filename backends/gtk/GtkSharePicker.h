#pragma once
// The share picker on the Linux desktop, which has no share sheet: a small
// dialog attached to the main window that lists the prepared files and
// offers to open them with another application (GTK's application chooser
// for their type) or to show them in the file manager.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/SharePicker.h"

namespace lirano {
class Workspace;
}

namespace lirano::gtk {

class DialogAutomation;

class GtkSharePicker final : public SharePicker {
public:
    // `localized(chinese, english)` picks the text for the interface language.
    GtkSharePicker(std::function<GtkWindow*()> mainWindow, Workspace& workspace,
                   std::function<std::string(const char*, const char*)> localized, DialogAutomation* automation);
    void show(const std::vector<std::filesystem::path>& items, WebView& anchor) override;

private:
    std::function<GtkWindow*()> mainWindow_;
    Workspace& workspace_;
    std::function<std::string(const char*, const char*)> localized_;
    DialogAutomation* automation_;
};

}  // namespace lirano::gtk
