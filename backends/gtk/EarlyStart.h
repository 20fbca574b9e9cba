#pragma once
// What the program does before GTK starts, so that its first frame waits
// for less: the desktop portal is asked to start at once, and GTK is given
// the dark preference before it loads its theme.
#include <filesystem>
#include <optional>
#include <string>

namespace lirano::gtk {

// Asks the session bus to start the desktop portal and does not wait for
// it. Without a session manager, GtkApplication waits at its start-up for
// the portal's inhibit interface; started here, the portal comes up while
// GTK opens its display instead of after it.
void startDesktopPortal();

// GTK reads default settings from $XDG_CONFIG_DIRS/gtk-4.0/settings.ini
// before it loads its theme; the bundle's own defaults ask for the dark
// variant, so the theme is loaded once instead of light and then again
// dark. They come after the system's folders; the user's settings.ini is
// read last of all, as always.
class BundleGtkDefaults {
public:
    // Adds `<bundle>/Contents/Resources/gtk-defaults` to the end of XDG_CONFIG_DIRS.
    explicit BundleGtkDefaults(const std::filesystem::path& bundle);
    // Puts the variable back as it was, for the processes the program
    // starts; call once GTK has made its settings (GLib has read the
    // folders by then and keeps them).
    void restore();

    static std::filesystem::path folderOf(const std::filesystem::path& bundle);

private:
    bool changed_ = false;
    std::optional<std::string> previous_;
};

}  // namespace lirano::gtk
