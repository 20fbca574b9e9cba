#pragma once
// The menu bar on GMenu and application actions. The bar's root GMenu is
// made once and refilled in place on every install, because GTK 4.8 does not
// relabel a window's bar when the application is given a new model.
//
// Key equivalents reach the focused web view first, as on the Mac: GTK runs
// application accelerators in the capture phase, before the focused widget,
// so they are not registered as such. The items only show their keys, and a
// bubble-phase shortcut controller on the main window runs the action once
// the key has passed through the page unconsumed (WebKitGTK hands a key the
// page did not handle back to the window), or at once when the focus is
// elsewhere in the window. Keys WebKitGTK binds for itself whatever the page
// does (Ctrl+. and Ctrl+; open its emoji chooser, and the engine then calls
// them handled) would never come back: their items run as the key goes in,
// and the key still goes on to the page.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Menus.h"

namespace lirano::gtk {

class GtkMenus final : public Menus {
public:
    // `applicationMenuTitle` names the first menu, which the model leaves
    // untitled (the Mac shows the application's name there); `focusedView`
    // gives the web view editing actions go to when it has the focus, and
    // `editView` runs such an action in it.
    GtkMenus(GtkApplication* application, std::function<std::string()> applicationMenuTitle,
             std::function<GtkWidget*()> focusedView,
             std::function<void(const std::string& action)> editView = {});
    ~GtkMenus() override;
    void setMainMenu(const MenuModel& model, std::function<void(const std::string& action)> onAction) override;
    // Makes the key equivalents work in `window` (an application window of
    // the same application).
    void attachShortcuts(GtkWindow* window);

    // The GAction name for an action id ("terminate:" is "terminate-").
    static std::string actionName(const std::string& action);
    // The GTK accelerator for a key equivalent ("q" with Command is "<Control>q").
    static std::string accelerator(const std::string& keyEquivalent, KeyModifier modifiers);
    GMenu* root() const { return root_; }
    // Called after every install (the test transcript records the titles).
    void onInstalled(std::function<void(const MenuModel&)> handler) { installedHandler_ = std::move(handler); }

private:
    // Runs on the main thread when a menu item or accelerator fires.
    static void activated(GSimpleAction* action, GVariant*, gpointer self);
    // Runs on the main thread for every key pressed in an attached window,
    // before the focused widget sees it.
    static gboolean keyGoingIn(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self);
    // Whether WebKitGTK keeps `accel` for itself.
    static bool engineBindsItself(const std::string& accel);
    void performEditing(const std::string& action);

    GtkApplication* application_;
    std::function<std::string()> applicationMenuTitle_;
    std::function<GtkWidget*()> focusedView_;
    std::function<void(const std::string&)> editView_;
    GMenu* root_;
    GListStore* shortcuts_;  // GtkShortcut items, shared by every attached controller
    struct EarlyKey {
        guint keyval;
        GdkModifierType modifiers;
        std::string action;  // the GAction name
    };
    std::vector<EarlyKey> earlyKeys_;
    std::map<std::string, std::string> actions_;  // GAction name -> action id
    std::function<void(const std::string&)> onAction_;
    std::function<void(const MenuModel&)> installedHandler_;
};

}  // namespace lirano::gtk
