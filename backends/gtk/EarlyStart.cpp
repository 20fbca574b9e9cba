#include "EarlyStart.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstring>

#include "SessionBus.h"
#include "platform/posix/UserEnvironment.h"

namespace lirano::gtk {

void startDesktopPortal() {
    // The shared connection, which GApplication registers on afterwards.
    // Its reference is kept for good: were it the last one, the connection
    // would close before the request is even sent.
    GDBusConnection* bus = sessionBus().release();
    if (!bus)
        return;
    // No reply is asked for: whether it starts, is running or is missing,
    // GTK finds out on its own.
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "StartServiceByName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

std::filesystem::path BundleGtkDefaults::folderOf(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "Resources" / "gtk-defaults";
}

BundleGtkDefaults::BundleGtkDefaults(const std::filesystem::path& bundle) {
    const std::filesystem::path folder = folderOf(bundle);
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / "gtk-4.0" / "settings.ini", error))
        return;
    const char* current = g_getenv("XDG_CONFIG_DIRS");
    if (current)
        previous_ = current;
    // The XDG base directory default for an unset or empty variable.
    const std::string rest = current && *current ? current : "/etc/xdg";
    setForThisProgram("XDG_CONFIG_DIRS", (rest + ":" + folder.string()).c_str(), Overwrite::Yes);
    changed_ = true;
}

void BundleGtkDefaults::restore() {
    if (!changed_)
        return;
    changed_ = false;
    if (previous_)
        g_setenv("XDG_CONFIG_DIRS", previous_->c_str(), TRUE);
    else
        g_unsetenv("XDG_CONFIG_DIRS");
}

RendererChoice RendererChoice::decide(bool usableRenderNode, const char* gskRenderer, const char* gdkDebug) {
    RendererChoice choice;
    if (usableRenderNode)
        return choice;
    choice.setCairo = !gskRenderer;
    const bool cairo = !gskRenderer || std::strcmp(gskRenderer, "cairo") == 0;
    // A renderer asked for by name may need GL, and a GDK_DEBUG of the
    // user's own says what GDK is to do.
    choice.disableGl = cairo && !gdkDebug;
    return choice;
}

namespace {

bool usableRenderNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().rfind("renderD", 0) == 0 && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
            return true;
    return false;
}

}  // namespace

SoftwareRendering::SoftwareRendering()
    : choice_(RendererChoice::decide(usableRenderNode(), g_getenv("GSK_RENDERER"), g_getenv("GDK_DEBUG"))) {
    if (choice_.setCairo)
        setForThisProgram("GSK_RENDERER", "cairo", Overwrite::Yes);
    if (choice_.disableGl) {
        setForThisProgram("GDK_DEBUG", "gl-disable", Overwrite::Yes);
        changedDebug_ = true;
        // WebKit would otherwise try GDK's GL for its buffers, warn that it
        // failed and then render in software all the same. It reads this
        // when the first view is made, long after GTK has started, so it
        // stays set for this program; the programs it starts get the
        // user's environment (platform/posix/UserEnvironment.h).
        setForThisProgram("WEBKIT_DISABLE_DMABUF_RENDERER", "1", Overwrite::No);
    }
}

void SoftwareRendering::restore() {
    if (!changedDebug_)
        return;
    changedDebug_ = false;
    g_unsetenv("GDK_DEBUG");
}

}  // namespace lirano::gtk
