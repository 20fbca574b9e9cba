#pragma once
// What the program does before GTK starts, so that its first frame waits
// for less: the desktop portal is asked to start at once, GTK is given the
// dark preference before it loads its theme, and without a GPU it neither
// renders with GL nor sets GL up.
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

// Without a GPU render node Mesa renders GL in software: GTK's GL renderer
// then spends most of a start compiling shaders, and merely setting up GL
// for the display, which GTK does for its Cairo renderer too, costs tens of
// milliseconds before the first frame. So the program draws with Cairo and
// keeps GDK from setting GL up at all; the web view renders without
// acceleration, as it would decide itself (with a warning) once GDK's GL
// failed. An explicit GSK_RENDERER, GDK_DEBUG or
// WEBKIT_DISABLE_DMABUF_RENDERER is left alone.
struct RendererChoice {
    bool setCairo = false;   // GSK_RENDERER=cairo for GTK
    bool disableGl = false;  // GDK_DEBUG=gl-disable while GTK starts
    bool software() const { return disableGl; }

    static RendererChoice decide(bool usableRenderNode, const char* gskRenderer, const char* gdkDebug);
};

class SoftwareRendering {
public:
    // Decides for this machine (/dev/dri) and this environment, and sets the variables.
    SoftwareRendering();
    // GDK has read GDK_DEBUG once GTK has started; the processes the
    // program starts do not inherit it. Call once GTK has started.
    void restore();
    // The web view renders without acceleration.
    bool software() const { return choice_.software(); }

private:
    RendererChoice choice_;
    bool changedDebug_ = false;
};

}  // namespace lirano::gtk
