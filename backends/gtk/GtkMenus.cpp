/*
 * Builds the GTK menu bar, its application actions and its key bindings from a menu model, and
 * routes whatever fires to the right receiver. Each install refills the root menu, the shortcut
 * list and the early keys together, while actions already registered on the application are
 * reused. A click, a shortcut and an early key all end in the same activation callback, which
 * turns the action name back into the model's id. Editing ids then go to the web view or the
 * focused widget, the others to the handler of the latest install.
 */
#include "GtkMenus.h"

#include <cctype>

#include "CallbackGuard.h"

namespace lirano::gtk {

namespace {

// These ids are handled by performEditing and do not reach the install's handler. The match is
// exact, colon included.
bool editingAction(const std::string& action) {
    return action == "undo:" || action == "cut:" || action == "copy:" || action == "paste:" || action == "selectAll:";
}

}  // namespace

// The menu bar is set while still empty; later installs fill that same object. The application
// pointer is kept without taking a reference, while the root menu and the shortcut list are owned
// here.
GtkMenus::GtkMenus(GtkApplication* application, std::function<std::string()> applicationMenuTitle,
                   std::function<GtkWidget*()> focusedView, std::function<void(const std::string&)> editView)
    : application_(application),
      applicationMenuTitle_(std::move(applicationMenuTitle)),
      focusedView_(std::move(focusedView)),
      editView_(std::move(editView)),
      root_(g_menu_new()),
      shortcuts_(g_list_store_new(GTK_TYPE_SHORTCUT)) {
    gtk_application_set_menubar(application_, G_MENU_MODEL(root_));
}

GtkMenus::~GtkMenus() {
    g_object_unref(shortcuts_);
    g_object_unref(root_);
}

// May run before or after setMainMenu: the shortcut controller follows the list store itself, so a
// refill reaches windows attached earlier. The window takes ownership of both controllers, hence
// no unref here.
void GtkMenus::attachShortcuts(GtkWindow* window) {
    GtkEventController* controller = gtk_shortcut_controller_new_for_model(G_LIST_MODEL(shortcuts_));
    gtk_event_controller_set_name(controller, "lirano-menu-shortcuts");
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
    GtkEventController* early = gtk_event_controller_key_new();
    gtk_event_controller_set_name(early, "lirano-menu-early-keys");
    gtk_event_controller_set_propagation_phase(early, GTK_PHASE_CAPTURE);
    g_signal_connect(early, "key-pressed", G_CALLBACK(&GtkMenus::keyGoingIn), this);
    gtk_widget_add_controller(GTK_WIDGET(window), early);
}

// Compares text, so it relies on the exact spelling and modifier order that accelerator()
// produces. Control with Shift and a full stop gives "<Control><Shift>period", which does not
// match and stays an ordinary shortcut.
bool GtkMenus::engineBindsItself(const std::string& accel) {
    return accel == "<Control>period" || accel == "<Control>semicolon";
}

gboolean GtkMenus::keyGoingIn(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
    guard("early key", [&] {
        auto* self = static_cast<GtkMenus*>(data);
        // Masking drops Caps Lock, Num Lock and pointer button bits, which would otherwise make
        // the equality test below fail.
        const auto modifiers = static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
        for (const auto& key : self->earlyKeys_)
            if (key.keyval == gdk_keyval_to_lower(keyval) && key.modifiers == modifiers)
                g_action_group_activate_action(G_ACTION_GROUP(self->application_), key.action.c_str(), nullptr);
    });
    // The page sees the key all the same.
    return FALSE;
}

// Works byte by byte and keeps letters and digits, as GAction names allow few other characters:
// "selectAll:" becomes "selectAll-". Ids that differ only in punctuation therefore share one name.
// An empty id becomes "none", since a GAction name may not be empty.
std::string GtkMenus::actionName(const std::string& action) {
    std::string name;
    for (unsigned char c : action)
        name += std::isalnum(c) ? static_cast<char>(c) : '-';
    return name.empty() ? "none" : name;
}

// Uses only the first character of the key equivalent; an empty string, bad UTF-8 or a key without
// a name gives "", meaning no shortcut. For example "." with Command and Option becomes
// "<Control><Alt>period". Command and Control together still add a single "<Control>".
std::string GtkMenus::accelerator(const std::string& keyEquivalent, KeyModifier modifiers) {
    if (keyEquivalent.empty())
        return "";
    const gunichar character = g_utf8_get_char_validated(keyEquivalent.c_str(), -1);
    if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2))
        return "";
    const char* key = gdk_keyval_name(gdk_unicode_to_keyval(character));
    if (!key)
        return "";
    const auto has = [modifiers](KeyModifier flag) {
        return (static_cast<unsigned>(modifiers) & static_cast<unsigned>(flag)) != 0;
    };
    std::string accel;
    // The Command key of the Mac is Control on the Linux desktop.
    if (has(KeyModifier::Command) || has(KeyModifier::Control))
        accel += "<Control>";
    if (has(KeyModifier::Shift))
        accel += "<Shift>";
    if (has(KeyModifier::Option))
        accel += "<Alt>";
    return accel + key;
}

void GtkMenus::setMainMenu(const MenuModel& model, std::function<void(const std::string&)> onAction) {
    onAction_ = std::move(onAction);
    // Refill the same root so the window's bar follows; a new model would not show.
    g_menu_remove_all(root_);
    g_list_store_remove_all(shortcuts_);
    earlyKeys_.clear();

    for (const auto& menu : model.menus) {
        GMenu* submenu = g_menu_new();
        // GMenu has no separator items, so each run of items becomes a section. Undo, separator,
        // Cut, Copy gives the sections [Undo] and [Cut, Copy]; the last one is appended after the
        // loop, as no separator closes it.
        GMenu* section = g_menu_new();
        for (const auto& item : menu.items) {
            if (item.separator) {
                g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
                g_object_unref(section);
                section = g_menu_new();
                continue;
            }
            const std::string name = actionName(item.action);
            actions_[name] = item.action;
            // Looking the name up first keeps one action with one "activate" connection, however
            // many items or installs use it.
            if (!g_action_map_lookup_action(G_ACTION_MAP(application_), name.c_str())) {
                GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
                g_signal_connect(action, "activate", G_CALLBACK(&GtkMenus::activated), this);
                g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
                g_object_unref(action);
            }
            const std::string detailed = "app." + name;
            GMenuItem* entry = g_menu_item_new(item.title.c_str(), detailed.c_str());
            const std::string accel = accelerator(item.keyEquivalent, item.modifiers);
            if (!accel.empty()) {
                // Shown beside the title; the window's controllers run it.
                g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
                guint keyval = 0;
                GdkModifierType modifiers{};
                // An item goes into one of the two key lists, not both, so a key press cannot run
                // it twice. Command with "." lands in earlyKeys_, Command with "q" in the shortcut
                // list.
                if (engineBindsItself(accel) && gtk_accelerator_parse(accel.c_str(), &keyval, &modifiers)) {
                    earlyKeys_.push_back({keyval, modifiers, name});
                } else {
                    GtkShortcut* shortcut = gtk_shortcut_new(gtk_shortcut_trigger_parse_string(accel.c_str()),
                                                             gtk_named_action_new(detailed.c_str()));
                    g_list_store_append(shortcuts_, shortcut);
                    g_object_unref(shortcut);
                }
            }
            g_menu_append_item(section, entry);
            g_object_unref(entry);
        }
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        // The callback is asked again at every install, so a changed title shows after the next
        // one.
        const std::string title =
            menu.title.empty() && applicationMenuTitle_ ? applicationMenuTitle_() : menu.title;
        g_menu_append_submenu(root_, title.c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
    }
    if (installedHandler_)
        installedHandler_(model);
}

// Looks the id up by name at the time of firing, so an action connected during an earlier install
// still reaches the current handler. A name missing from the map is ignored.
void GtkMenus::activated(GSimpleAction* action, GVariant*, gpointer data) {
    guard("menu action", [&] {
        auto* self = static_cast<GtkMenus*>(data);
        const auto found = self->actions_.find(g_action_get_name(G_ACTION(action)));
        if (found == self->actions_.end())
            return;
        if (editingAction(found->second)) {
            self->performEditing(found->second);
            return;
        }
        if (self->onAction_)
            self->onAction_(found->second);
    });
}

void GtkMenus::performEditing(const std::string& action) {
    GtkWindow* window = gtk_application_get_active_window(application_);
    GtkWidget* focus = window ? gtk_root_get_focus(GTK_ROOT(window)) : nullptr;
    GtkWidget* view = focusedView_ ? focusedView_() : nullptr;
    // The focus may sit on a child inside the view, so descendants count as the view too.
    if (view && focus && (focus == view || gtk_widget_is_ancestor(focus, view))) {
        if (editView_)
            editView_(action);
        return;
    }
    if (!focus)
        return;
    // A text field elsewhere (an alert's field) has its own actions for these.
    const char* widgetAction = action == "undo:"    ? "text.undo"
                               : action == "cut:"   ? "clipboard.cut"
                               : action == "copy:"  ? "clipboard.copy"
                               : action == "paste:" ? "clipboard.paste"
                                                    : "selection.select-all";
    // The last case above needs no test, because only the five editing ids get here. A widget that
    // offers no such action leaves the call without effect.
    gtk_widget_activate_action(focus, widgetAction, nullptr);
}

}  // namespace lirano::gtk
