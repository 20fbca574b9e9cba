#pragma once
// The menu bar on GMenu and application actions. The bar's root GMenu is
// made once and refilled in place on every install, because GTK 4.8 does not
// relabel a window's bar when the application is given a new model; the
// accelerators are re-bound to the same action names each time.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>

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

    // The GAction name for an action id ("terminate:" is "terminate-").
    static std::string actionName(const std::string& action);
    // The GTK accelerator for a key equivalent ("q" with Command is "<Control>q").
    static std::string accelerator(const std::string& keyEquivalent, KeyModifier modifiers);
    GMenu* root() const { return root_; }
    // Called after every install (the test transcript records the titles).
    std::function<void(const MenuModel&)> onInstalled;

private:
    // Runs on the main thread when a menu item or accelerator fires.
    static void activated(GSimpleAction* action, GVariant*, gpointer self);
    void performEditing(const std::string& action);

    GtkApplication* application_;
    std::function<std::string()> applicationMenuTitle_;
    std::function<GtkWidget*()> focusedView_;
    std::function<void(const std::string&)> editView_;
    GMenu* root_;
    std::map<std::string, std::string> actions_;  // GAction name -> action id
    std::function<void(const std::string&)> onAction_;
};

}  // namespace lirano::gtk
