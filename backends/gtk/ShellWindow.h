#pragma once
// The single main window: 1200 by 820 at first, never smaller than 900 by
// 650, dark whatever the desktop theme, the web view under a GtkOverlay with
// the launch screen on top, and a close button that asks to quit instead of
// closing.
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace lirano::gtk {

class ShellWindow {
public:
    ShellWindow(GtkApplication* application, const std::string& title);
    ~ShellWindow();
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    GtkWindow* window() const { return window_; }
    GtkOverlay* overlay() const { return overlay_; }
    void setTitle(const std::string& title);
    void setContent(GtkWidget* child);
    void addOverlay(GtkWidget* layer);
    void present();
    bool active() const;

    // Called instead of closing when the user asks the window to close.
    std::function<void()> onCloseRequest;
    // Called whenever the window becomes or stops being the active one.
    std::function<void(bool)> onActiveChanged;

private:
    // Runs on the main thread when the window manager or the user asks to close.
    static gboolean closeRequested(GtkWindow* window, gpointer self);
    static void activeChanged(GObject* window, GParamSpec*, gpointer self);

    GtkWindow* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;
};

}  // namespace lirano::gtk
