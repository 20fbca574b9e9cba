#pragma once
// The single main window. The close button never closes it: the backend asks
// the handler installed with onCloseRequest, which starts the quit protocol.
#include <functional>
#include <string>

namespace lirano {

struct WindowSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

enum class WindowAppearance { System, Dark };

// What the window is created with (titled, closable, miniaturizable and
// resizable are implied; the shell has no other kind of window).
struct WindowSpec {
    WindowSize contentSize{1200, 820};
    WindowAppearance appearance = WindowAppearance::Dark;
};

class Window {
public:
    virtual ~Window() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual void setMinimumSize(WindowSize size) = 0;
    virtual void center() = 0;
    // Shows the window (also when miniaturized or hidden), brings it to the
    // front and makes it key.
    virtual void makeKeyAndOrderFront() = 0;
    // Main thread. Runs when the user asks to close the window; the window
    // stays open whatever the handler does.
    virtual void onCloseRequest(std::function<void()> handler) = 0;
};

}  // namespace lirano
