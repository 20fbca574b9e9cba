#pragma once
// The single main window: dark whatever the desktop theme, the web view
// under a GtkOverlay with the launch screen on top, and a close button that
// asks to quit instead of closing. Its sizes are the content's, as on the
// Mac: the overlay is 1200 by 820 at first and never smaller than the
// minimum; the menu bar (and a client-side title bar) come on top. Where
// that does not fit the screen, the window takes the work area and the
// minimum gives way.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/Window.h"

namespace lirano::gtk {

class ShellWindow final : public Window {
public:
    ShellWindow(GtkApplication* application, const WindowSpec& spec);
    ~ShellWindow() override;
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    void setTitle(const std::string& title) override;
    std::string title() const override;
    void setMinimumSize(WindowSize size) override;
    // GTK 4 leaves placement to the window manager, which centres a new
    // window of its own accord on most desktops; nothing to do here.
    void center() override {}
    void makeKeyAndOrderFront() override;
    void onCloseRequest(std::function<void()> handler) override { closeHandler_ = std::move(handler); }

    GtkWindow* window() const { return window_; }
    GtkOverlay* overlay() const { return overlay_; }
    void setContent(GtkWidget* child);
    // A layer over the whole content. While it is shown the content beneath
    // gets neither the focus nor any input; when it goes, the focus returns
    // to the content.
    void addOverlay(GtkWidget* layer);
    bool active() const;
    // Called whenever the window becomes or stops being the active one.
    void onActiveChanged(std::function<void(bool)> handler) { activeHandler_ = std::move(handler); }

private:
    // Sets the window's default size so its content gets `contentSize_`:
    // what the window adds around the content is measured, not assumed. On
    // a screen too small for it the window takes the work area instead.
    void applyContentSize();
    // The work area of the monitor the window opens on (the whole monitor
    // where the desktop names none).
    std::optional<GdkRectangle> usableArea() const;
    // Room kept for a title bar and borders drawn by the window manager,
    // which the window cannot measure before it is on the screen.
    static constexpr struct {
        int width, height;
    } kFrameAllowance{16, 48};
    // Runs on the main thread when the window manager or the user asks to close.
    static gboolean closeRequested(GtkWindow* window, gpointer self);
    // Runs on the main thread when the window's active state changes.
    static void activeChanged(GObject* window, GParamSpec*, gpointer self);
    // Runs on the main thread each time the window is mapped, after GTK's own handler.
    static void mapped(GtkWidget* window, gpointer self);
    // Runs on the main thread when the covering layer is shown or hidden.
    static void coverChanged(GObject* layer, GParamSpec*, gpointer self);
    void updateCover();
    // Names the content after the window for assistive technologies.
    void nameContent();

    GtkWindow* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;
    GtkWidget* cover_ = nullptr;
    std::function<void()> closeHandler_;
    std::function<void(bool)> activeHandler_;
    WindowSize contentSize_;
    WindowSize minimumSize_;
    bool shown_ = false;
};

}  // namespace lirano::gtk
