#pragma once
// The user interface of the application: it creates the main window, its web
// view and the launch screen surface, and gives access to menus, alerts,
// panels and the about panel. One of each; all on the main thread.
#include <memory>
#include <string>

#include "platform/Alerts.h"
#include "platform/LaunchSurface.h"
#include "platform/Menus.h"
#include "platform/Panels.h"
#include "platform/WebView.h"
#include "platform/Window.h"

namespace lirano {

struct AboutPanelOptions {
    std::string applicationName;
    std::string applicationVersion;  // may be empty
    std::string credits;             // plain text
    // The panel's own title where the platform shows one (the about item's
    // title); the Mac's panel has none.
    std::string windowTitle;
};

class UserInterface {
public:
    virtual ~UserInterface() = default;
    // A normal application with a menu bar and a launcher icon.
    virtual void setRegularActivationPolicy() = 0;
    virtual std::shared_ptr<Window> createMainWindow(const WindowSpec& spec) = 0;
    // The web view fills the window's content and resizes with it.
    virtual std::shared_ptr<WebView> createWebView(Window& window, const WebViewConfiguration& configuration) = 0;
    // The launch screen above the web view, filling the content and resizing with it.
    virtual std::shared_ptr<LaunchSurface> createLaunchSurface(Window& window, const LaunchScreenLook& look) = 0;
    virtual Menus& menus() = 0;
    virtual Alerts& alerts() = 0;
    virtual Panels& panels() = 0;
    virtual void showAboutPanel(const AboutPanelOptions& options) = 0;
};

}  // namespace lirano
