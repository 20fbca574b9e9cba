#pragma once
// The UserInterface port on GTK: the one main window, its web view, the
// launch screen above it, the menu bar, alerts, panels and the about panel.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "GtkAlerts.h"
#include "GtkMenus.h"
#include "GtkPanels.h"
#include "WebEngineLoader.h"
#include "WebViewOptions.h"
#include "platform/UserInterface.h"

namespace lirano::gtk {

class DeferredWebView;
class DialogAutomation;
class GtkLaunchSurface;
class ShellWindow;

class GtkUserInterface final : public UserInterface {
public:
    struct Options {
        WebViewOptions webView;  // channels and the user script come from the configuration
        std::filesystem::path webEngineModule;  // loaded after the launch screen's first frame
        std::function<std::string()> applicationMenuTitle;
        std::function<void(std::function<void(bool)>)> askMicrophone;
        DialogAutomation* automation = nullptr;
        std::function<void()> onLaunchScreenFirstFrame;
    };
    GtkUserInterface(GtkApplication* application, Options options);
    ~GtkUserInterface() override;

    void setRegularActivationPolicy() override {}
    std::shared_ptr<Window> createMainWindow(const WindowSpec& spec) override;
    std::shared_ptr<WebView> createWebView(Window& window, const WebViewConfiguration& configuration) override;
    std::shared_ptr<LaunchSurface> createLaunchSurface(Window& window, const LaunchScreenLook& look) override;
    Menus& menus() override { return menus_; }
    Alerts& alerts() override { return alerts_; }
    Panels& panels() override { return panels_; }
    void showAboutPanel(const AboutPanelOptions& options) override;

    ShellWindow* mainWindow() const { return window_.get(); }
    DeferredWebView* webView() const { return webView_.get(); }
    GtkLaunchSurface* launchSurface() const { return launch_.get(); }
    // The about panel on screen, if any.
    GtkWindow* aboutPanel() const { return about_; }

private:
    // Loads the engine in the background, then puts its view into the window.
    void loadEngine();
    // Puts the engine's view into the window, once.
    void attachWebView();

    GtkApplication* application_;
    ShellWindow* pendingContent_ = nullptr;
    Options options_;
    WebEngineLoader engine_;
    std::shared_ptr<ShellWindow> window_;
    std::shared_ptr<DeferredWebView> webView_;
    std::shared_ptr<GtkLaunchSurface> launch_;
    GtkMenus menus_;
    GtkAlerts alerts_;
    GtkPanels panels_;
    GtkWindow* about_ = nullptr;
};

}  // namespace lirano::gtk
