#pragma once
// Alerts as GtkMessageDialogs (GTK 4.8 has no GtkAlertDialog): a sheet is a
// modal dialog attached to its window; an application-modal alert is a
// modal dialog of its own. Buttons stand right to left in the given order,
// so the first, the default, is at the right edge as on the Mac.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/Alerts.h"

namespace lirano::gtk {

class DialogAutomation;

// A message dialog laid out as GTK lays out its own alerts, parented on
// `parent` (modal, transient, centred on it by the window manager, titled
// with its title) and with room above its heading also where the window
// manager draws the title bar: GTK leaves that room to a client-side title
// bar and the heading would otherwise touch the frame. Buttons are added by
// the caller.
GtkWidget* newMessageDialog(GtkWindow* parent, const std::string& heading, const std::string& body);

class GtkAlerts final : public Alerts {
public:
    // `mainWindow` gives the window sheets attach to by default (may return null).
    GtkAlerts(std::function<GtkWindow*()> mainWindow, DialogAutomation* automation);
    void show(AlertSpec spec, std::function<void(AlertResponse)> completion) override;

private:
    std::function<GtkWindow*()> mainWindow_;
    DialogAutomation* automation_;
};

}  // namespace lirano::gtk
