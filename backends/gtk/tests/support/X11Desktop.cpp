/*
 * Drives and inspects the X server beneath a GTK window through the connection GTK itself uses, so
 * GTK must be up on X11 before anything here can work. Lookups turn a GtkWindow into its X id and
 * read properties or geometry from the server, while fake input goes to whatever holds the focus
 * or lies under the pointer. Waiting is done by iterating the main loop, because GTK learns of
 * focus and mapping from events. A window manager is recognised by the check window it publishes,
 * which decides whether one is started and how much room a screenshot leaves.
 */
#include "X11Desktop.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "WindowTestSupport.h"

// Last: Xlib's macros (Status, Bool, None) would clash with the headers above.
#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

namespace lirano::gtk::testing {

namespace {

Display* xdisplay() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

::Window xid(GtkWindow* window) {
    // A window that is not realised yet has no surface, so the id is 0, which callers read as "not
    // on the server yet".
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

// The window a property names, or 0.
::Window windowProperty(Display* display, ::Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window value = 0;
    // A property that is absent still returns Success, with format 0 and no items, so the item
    // count and format decide whether the value may be read.
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
            Success &&
        items == 1 && format == 32)
        value = *reinterpret_cast<::Window*>(data);
    if (data)
        XFree(data);
    return value;
}

// A window manager runs when the root names a check window that names
// itself (a manager that ended leaves the root's property behind).
bool managed(Display* display) {
    // Looks the atom up without creating it: if the name was never interned on this server, no
    // window manager can have set it.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    const ::Window named = windowProperty(display, DefaultRootWindow(display), check);
    if (!named)
        return false;
    GdkDisplay* gdk = gdk_display_get_default();
    // The root may name a window that is already gone. Reading from it raises BadWindow, which
    // would end the process outside this trap.
    gdk_x11_display_error_trap_push(gdk);
    const ::Window self = windowProperty(display, named, check);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    // If the root names 0x400001 and that window names 0x400001 too, a manager runs; a destroyed
    // window reads as 0 and does not match.
    return self == named;
}

}  // namespace

std::vector<WindowIcon> windowIcons(GtkWindow* window) {
    std::vector<WindowIcon> icons;
    Display* display = xdisplay();
    if (!display || !xid(window))
        return icons;
    const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Xlib hands 32-bit items over as longs: width, height, then the pixels.
    if (XGetWindowProperty(display, xid(window), property, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        // A 16x16 image takes 2 + 256 = 258 items, so with 258 items `at` goes 0, 2, 258 and the
        // loop ends. The condition also keeps `items - at` from wrapping below zero.
        for (unsigned long at = 0; at + 2 <= items;) {
            WindowIcon icon;
            icon.width = static_cast<int>(values[at]);
            icon.height = static_cast<int>(values[at + 1]);
            const unsigned long pixels = static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
            at += 2;
            // An image with an impossible size, or one cut off by the end of the data, ends the
            // walk; the images before it are still returned.
            if (icon.width <= 0 || icon.height <= 0 || pixels > items - at)
                break;
            for (unsigned long i = 0; i < pixels; ++i)
                icon.argb.push_back(static_cast<std::uint32_t>(values[at + i]));
            at += pixels;
            icons.push_back(std::move(icon));
        }
    }
    if (data)
        XFree(data);
    return icons;
}

bool haveX11Input() {
    Display* display = xdisplay();
    int event = 0, error = 0, major = 0, minor = 0;
    return display && XTestQueryExtension(display, &event, &error, &major, &minor);
}

bool focusWindow(GtkWindow* window) {
    Display* display = xdisplay();
    // The window has to be mapped first: the server answers XSetInputFocus on a window that is not
    // viewable with a BadMatch error.
    if (!display || !spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) && xid(window); }))
        return false;
    XRaiseWindow(display, xid(window));
    XSetInputFocus(display, xid(window), RevertToParent, CurrentTime);
    XFlush(display);
    return spinUntil([&] { return gtk_window_is_active(window); }, std::chrono::seconds(10));
}

void pressChord(GtkWidget*, std::initializer_list<unsigned long> keysyms) {
    Display* display = xdisplay();
    if (!display)
        return;
    // The keys go to the window with the input focus, not to a given widget. The last argument is
    // a delay in milliseconds, and CurrentTime is 0, so they are sent at once.
    for (unsigned long keysym : keysyms)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), True, CurrentTime);
    for (auto keysym = std::rbegin(keysyms); keysym != std::rend(keysyms); ++keysym)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *keysym), False, CurrentTime);
    XFlush(display);
}

void clickAt(int x, int y) {
    Display* display = xdisplay();
    if (!display)
        return;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

std::optional<ScreenRect> screenRect(GtkWindow* window) {
    Display* display = xdisplay();
    const ::Window id = window ? xid(window) : 0;
    if (!display || !id)
        return std::nullopt;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, id, &attributes))
        return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    // The attributes' own x and y count from the parent, which is the manager's frame once it has
    // reparented the window, so the corner is translated to the root instead.
    XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return ScreenRect{x, y, attributes.width, attributes.height};
}

std::optional<ScreenRect> frameRect(GtkWindow* window) {
    auto rect = screenRect(window);
    Display* display = xdisplay();
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (!rect || extents == None)
        return rect;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, xid(window), extents, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        items == 4 && format == 32) {
        const long* sides = reinterpret_cast<long*>(data);  // left, right, top, bottom
        // With sides 1, 1, 28, 1, a window of 800x600 at (100, 128) becomes 802x629 at (99, 100).
        rect->x -= static_cast<int>(sides[0]);
        rect->y -= static_cast<int>(sides[2]);
        rect->width += static_cast<int>(sides[0] + sides[1]);
        rect->height += static_cast<int>(sides[2] + sides[3]);
    }
    if (data)
        XFree(data);
    return rect;
}

bool saveScreenshot(GtkWindow* window, const std::filesystem::path& file, int margin) {
    const auto rect = screenRect(window);
    if (!rect)
        return false;
    // Room above for the window manager's title bar.
    const int top = margin + (managed(xdisplay()) ? 28 : 0);
    char geometry[96];
    // For a managed 900x650 window at (10, 40) and margin 24, `top` is 52 and the result is
    // 948x726+0+0, the offsets being held at the screen's edge.
    std::snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", rect->width + 2 * margin, rect->height + top + margin,
                  std::max(0, rect->x - margin), std::max(0, rect->y - top));
    // `import` is another client, so what this connection has queued must reach the server before
    // it looks.
    XSync(xdisplay(), False);
    const std::string command = "import -window root -crop " + std::string(geometry) + " +repage '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
}

WindowManager::WindowManager() {
    Display* display = xdisplay();
    if (!display || managed(display))
        return;
    gchar* program = g_find_program_in_path("openbox");
    if (!program)
        return;
    const char* argv[] = {program, "--sm-disable", nullptr};
    const bool started = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                                       GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD),
                                       nullptr, nullptr, &pid_, nullptr);
    g_free(program);
    if (!started)
        pid_ = 0;
    else
        spinUntil([&] { return managed(display); }, std::chrono::seconds(10));
}

WindowManager::~WindowManager() {
    // A pid of 0 means nothing was started here. kill(0, ...) would signal the test's whole
    // process group, and a manager that was already running is left alone.
    if (pid_) {
        ::kill(pid_, SIGTERM);
        g_spawn_close_pid(pid_);
    }
}

bool WindowManager::running() const {
    Display* display = xdisplay();
    return display && managed(display);
}

}  // namespace lirano::gtk::testing
