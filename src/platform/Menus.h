#pragma once
// The menu bar as data. The shell builds the whole model and installs it,
// replacing the previous one (also after a change of interface language).
#include <functional>
#include <string>
#include <vector>

namespace lirano {

enum class KeyModifier : unsigned { None = 0, Command = 1, Shift = 2, Option = 4, Control = 8 };
inline KeyModifier operator|(KeyModifier a, KeyModifier b) {
    return static_cast<KeyModifier>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

struct MenuItem {
    std::string key;    // the interface copy key the title came from; empty for a separator
    std::string title;
    // The action id. The editing actions "undo:", "cut:", "copy:", "paste:"
    // and "selectAll:" are carried out by the backend on the focused view;
    // every other id (including "terminate:") goes to the action handler.
    std::string action;
    std::string keyEquivalent;  // "" for none; a lower-case character otherwise
    KeyModifier modifiers = KeyModifier::Command;
    bool separator = false;

    static MenuItem makeSeparator() {
        MenuItem item;
        item.separator = true;
        item.modifiers = KeyModifier::None;
        return item;
    }
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
    std::string title;  // empty for the application menu
    std::vector<MenuItem> items;
    friend bool operator==(const Menu&, const Menu&) = default;
};

struct MenuModel {
    std::vector<Menu> menus;  // in menu-bar order
    friend bool operator==(const MenuModel&, const MenuModel&) = default;
};

class Menus {
public:
    virtual ~Menus() = default;
    // Installs `model` as the main menu. `onAction` (main thread) receives the
    // action id of a chosen item or a pressed key equivalent.
    virtual void setMainMenu(const MenuModel& model, std::function<void(const std::string& action)> onAction) = 0;
};

}  // namespace lirano
