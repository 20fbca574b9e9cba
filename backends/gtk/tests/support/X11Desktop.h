#pragma once
// The X server under a window test, used as a user's desktop would use it:
// key presses through XTEST (they reach GTK as a keyboard's would), the input
// focus, where a window stands on the screen, a window manager to place
// dialogs, and screenshots.
#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace lirano::gtk::testing {

// False when GTK does not run on an X server with XTEST.
bool haveX11Input();
// Gives `window` the input focus and waits until GTK reports it active.
bool focusWindow(GtkWindow* window);
// Presses the keys in order and releases them in reverse: {XK_Control_L, XK_z}.
void pressChord(GtkWidget* widget, std::initializer_list<unsigned long> keysyms);

// Moves the pointer to a point of the screen and clicks the first button there.
void clickAt(int x, int y);

// A window's place on the screen, without the window manager's frame.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
};
std::optional<ScreenRect> screenRect(GtkWindow* window);
// The same with the window manager's frame around it, which is what window
// managers centre.
std::optional<ScreenRect> frameRect(GtkWindow* window);
// Saves the part of the screen around `window`, its frame included, as PNG.
bool saveScreenshot(GtkWindow* window, const std::filesystem::path& file, int margin = 24);

// One image of a window's _NET_WM_ICON: non-premultiplied ARGB, row by row.
struct WindowIcon {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};
// The images a window offers window managers and taskbars, as xprop shows
// them; empty when the window has none.
std::vector<WindowIcon> windowIcons(GtkWindow* window);

// Openbox on the display for the object's lifetime, when it is installed
// and no other window manager runs: dialogs are placed by a window manager.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Whether a window manager manages the display (this one or another).
    bool running() const;

private:
    GPid pid_ = 0;
};

}  // namespace lirano::gtk::testing
