#include "ShellWindow.h"

#include <algorithm>

#include "CallbackGuard.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace lirano::gtk {

ShellWindow::ShellWindow(GtkApplication* application, const WindowSpec& spec) : contentSize_(spec.contentSize) {
    window_ = GTK_WINDOW(gtk_application_window_new(application));
    g_object_ref(window_);
    // GTK 4 shows the application's menu bar only when asked to.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    gtk_window_set_deletable(window_, TRUE);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_hide_on_close(window_, FALSE);
    if (spec.appearance == WindowAppearance::Dark) {
        // Setting it reloads the whole theme, even to the value it has.
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        if (!dark)
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    gtk_widget_add_css_class(GTK_WIDGET(window_), "lirano-main-window");
    // Until the web view has painted its first page, the window shows the
    // page's own under-page colour rather than the theme's grey.
    static GtkCssProvider* css = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, ".lirano-main-window { background-color: rgb(11, 9, 17); }", -1);
        gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return provider;
    }();
    (void)css;

    overlay_ = GTK_OVERLAY(gtk_overlay_new());
    gtk_widget_set_hexpand(GTK_WIDGET(overlay_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(overlay_), TRUE);
    gtk_window_set_child(window_, GTK_WIDGET(overlay_));
    // Until the window is shown its menu bar may still change; the default
    // size is measured then, and this one only stands in for it.
    gtk_window_set_default_size(window_, static_cast<int>(contentSize_.width), static_cast<int>(contentSize_.height));

    g_signal_connect(window_, "close-request", G_CALLBACK(&ShellWindow::closeRequested), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(&ShellWindow::activeChanged), this);
    g_signal_connect_after(window_, "map", G_CALLBACK(&ShellWindow::mapped), this);
}

ShellWindow::~ShellWindow() {
    if (cover_)
        g_signal_handlers_disconnect_by_data(cover_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    g_object_unref(window_);
}

void ShellWindow::setTitle(const std::string& title) {
    gtk_window_set_title(window_, title.c_str());
    nameContent();
}

void ShellWindow::nameContent() {
    // A screen reader would otherwise call the page's area by its widget
    // type ("WebKitWebView"); it is the window's own content.
    GtkWidget* content = gtk_overlay_get_child(overlay_);
    if (const char* title = gtk_window_get_title(window_); content && title)
        gtk_accessible_update_property(GTK_ACCESSIBLE(content), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
}

std::string ShellWindow::title() const {
    const char* title = gtk_window_get_title(window_);
    return title ? title : "";
}

void ShellWindow::setMinimumSize(WindowSize size) {
    // GTK 4 has no geometry hints. The content's size request is the
    // content's minimum, and the window's minimum follows from it with the
    // menu bar and any title bar added, whatever their height.
    minimumSize_ = size;
    gtk_widget_set_size_request(GTK_WIDGET(overlay_), static_cast<int>(size.width), static_cast<int>(size.height));
}

std::optional<GdkRectangle> ShellWindow::usableArea() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    GdkMonitor* monitor = nullptr;
#ifdef GDK_WINDOWING_X11
    // A new X11 window has no place yet: window managers put it on the
    // primary monitor, whose work area leaves out the desktop's panels.
    if (GDK_IS_X11_DISPLAY(display))
        monitor = gdk_x11_display_get_primary_monitor(display);
#endif
    if (!monitor && surface)
        monitor = gdk_display_get_monitor_at_surface(display, surface);
    if (!monitor) {
        GListModel* monitors = gdk_display_get_monitors(display);
        if (g_list_model_get_n_items(monitors) > 0) {
            monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
            g_object_unref(monitor);  // the list keeps it
        }
    }
    if (!monitor)
        return std::nullopt;
    GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_MONITOR(monitor))
        gdk_x11_monitor_get_workarea(monitor, &area);
    else
#endif
        gdk_monitor_get_geometry(monitor, &area);
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    return area;
}

void ShellWindow::applyContentSize() {
    // The application window makes its menu bar as it is realized.
    gtk_widget_realize(GTK_WIDGET(window_));
    // The window's minimum is its content's minimum plus everything around
    // it; that difference is what the default size must add.
    int windowWidth = 0, windowHeight = 0, contentWidth = 0, contentHeight = 0;
    gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_HORIZONTAL, -1, &windowWidth, nullptr, nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(overlay_), GTK_ORIENTATION_HORIZONTAL, -1, &contentWidth, nullptr, nullptr, nullptr);
    const int width = static_cast<int>(contentSize_.width);
    gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_VERTICAL, width, &windowHeight, nullptr, nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(overlay_), GTK_ORIENTATION_VERTICAL, width, &contentHeight, nullptr, nullptr, nullptr);
    const int aroundWidth = std::max(0, windowWidth - contentWidth);
    const int aroundHeight = std::max(0, windowHeight - contentHeight);
    const int height = static_cast<int>(contentSize_.height);

    // A title bar the window manager draws is not measured here; the window
    // must leave room for one to stand wholly on the screen.
    const bool frameOutside = !gtk_widget_has_css_class(GTK_WIDGET(window_), "csd");
    const int frameWidth = frameOutside ? kFrameAllowance.width : 0;
    const int frameHeight = frameOutside ? kFrameAllowance.height : 0;
    const auto area = usableArea();
    if (!area || (width + aroundWidth + frameWidth <= area->width && height + aroundHeight + frameHeight <= area->height)) {
        gtk_window_set_default_size(window_, width + aroundWidth, height + aroundHeight);
        return;
    }
    // Too small a screen for the default: the window takes the work area
    // and the minimum gives way, so that neither pushes it off the screen.
    const int fitWidth = std::max(1, area->width - aroundWidth - frameWidth);
    const int fitHeight = std::max(1, area->height - aroundHeight - frameHeight);
    gtk_widget_set_size_request(GTK_WIDGET(overlay_), std::min(static_cast<int>(minimumSize_.width), fitWidth),
                                std::min(static_cast<int>(minimumSize_.height), fitHeight));
    gtk_window_set_default_size(window_, std::min(width, fitWidth) + aroundWidth,
                                std::min(height, fitHeight) + aroundHeight);
#ifdef GDK_WINDOWING_X11
    // An X11 window manager fits a maximized window to the work area, frame
    // and all, which the window cannot measure itself; restored, it keeps
    // the size above, which fits too. A Wayland compositor places and
    // constrains windows itself (and some answer a maximized state asked for
    // before the first frame with no size), so there the size alone is set.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_))))
        gtk_window_maximize(window_);
#endif
}

namespace {

// Measures every visible widget under `widget`, overlay children too (an
// overlay's own measure leaves them out).
void measureTree(GtkWidget* widget) {
    if (!gtk_widget_get_visible(widget))
        return;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, nullptr, nullptr, nullptr);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        measureTree(child);
}

}  // namespace

void ShellWindow::makeKeyAndOrderFront() {
    const bool first = !shown_;
    if (first) {
        shown_ = true;
        applyContentSize();
    }
    gtk_window_present(window_);
    // The window server maps the window now, and the first frame waits for
    // it. Measuring the content meanwhile loads its fonts and shapes its
    // text, which the first frame's layout would otherwise do after the wait.
    if (first)
        measureTree(GTK_WIDGET(overlay_));
}

void ShellWindow::setContent(GtkWidget* child) {
    gtk_widget_set_hexpand(child, TRUE);
    gtk_widget_set_vexpand(child, TRUE);
    gtk_overlay_set_child(overlay_, child);
    nameContent();
    updateCover();
}

void ShellWindow::addOverlay(GtkWidget* layer) {
    gtk_widget_set_halign(layer, GTK_ALIGN_FILL);
    gtk_widget_set_valign(layer, GTK_ALIGN_FILL);
    gtk_overlay_add_overlay(overlay_, layer);
    gtk_overlay_set_measure_overlay(overlay_, layer, FALSE);
    if (cover_)
        g_signal_handlers_disconnect_by_data(cover_, this);
    cover_ = layer;
    g_signal_connect(layer, "notify::visible", G_CALLBACK(&ShellWindow::coverChanged), this);
    updateCover();
}

void ShellWindow::coverChanged(GObject*, GParamSpec*, gpointer data) {
    guard("window cover", [&] { static_cast<ShellWindow*>(data)->updateCover(); });
}

void ShellWindow::updateCover() {
    GtkWidget* content = gtk_overlay_get_child(overlay_);
    if (!content || !cover_)
        return;
    // Keys go to the focused widget and its ancestors only: with no way for
    // the focus into the covered content (a web view's page included),
    // Tab, Return and Space stay with the layer, as its look says.
    const bool covered = gtk_widget_get_visible(cover_);
    gtk_widget_set_can_focus(content, !covered);
    gtk_widget_set_can_target(content, !covered);
    // Its accessible state is left alone: marking the web view hidden to
    // assistive technologies slowed the page's own events (download progress
    // reached the page late) even with them turned off.
    GtkWidget* focus = gtk_window_get_focus(window_);
    const auto inside = [focus](GtkWidget* area) {
        return focus && (focus == area || gtk_widget_is_ancestor(focus, area));
    };
    if (covered && inside(content)) {
        if (!gtk_widget_child_focus(cover_, GTK_DIR_TAB_FORWARD))
            gtk_window_set_focus(window_, nullptr);
    } else if (!covered && (!focus || inside(cover_))) {
        gtk_widget_grab_focus(content);
    }
}

bool ShellWindow::active() const { return gtk_window_is_active(window_); }

gboolean ShellWindow::closeRequested(GtkWindow*, gpointer data) {
    guard("window close request", [&] {
        auto* self = static_cast<ShellWindow*>(data);
        if (self->closeHandler_)
            self->closeHandler_();
    });
    // The window never closes itself; ending the application is the quit
    // protocol's decision.
    return TRUE;
}

void ShellWindow::activeChanged(GObject*, GParamSpec*, gpointer data) {
    guard("window activation", [&] {
        auto* self = static_cast<ShellWindow*>(data);
        if (self->activeHandler_)
            self->activeHandler_(self->active());
    });
}

void ShellWindow::mapped(GtkWidget* window, gpointer) {
#ifdef GDK_WINDOWING_WAYLAND
    // The application id carries a digest of the bundle's path, so that each
    // copy is an instance of its own. A Wayland desktop finds the window's
    // desktop entry by the surface's app id, which GTK takes from that id;
    // the entry is named after the bundle identifier, as the X11 window
    // class (the program name) already is.
    guard("window mapped", [&] {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        if (surface && GDK_IS_WAYLAND_TOPLEVEL(surface))
            gdk_wayland_toplevel_set_application_id(GDK_TOPLEVEL(surface), LIRANO_BUNDLE_IDENTIFIER);
    });
#else
    (void)window;
#endif
}

}  // namespace lirano::gtk
