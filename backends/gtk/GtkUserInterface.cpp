#include "GtkUserInterface.h"

#include <utility>

#include "CallbackGuard.h"
#include "DeferredWebView.h"
#include "DialogAutomation.h"
#include "FreedMemory.h"
#include "GtkLaunchSurface.h"
#include "ShellWindow.h"

namespace lirano::gtk {

namespace {

Error webEngineUnavailable(const std::optional<SandboxFailure>& sandbox) {
    if (!sandbox)
        return Error::make(kWebEngineDomain, static_cast<int>(WebEngineFailure::Missing), "the web engine is not available");
    const auto code = sandbox->problem == SandboxProblem::NoNamespaces ? WebEngineFailure::NoSandboxNamespaces
                                                                       : WebEngineFailure::EscapedBusPath;
    return Error::make(kWebEngineDomain, static_cast<int>(code), sandbox->detail);
}

}  // namespace

GtkUserInterface::GtkUserInterface(GtkApplication* application, Options options)
    : application_(application),
      options_(std::move(options)),
      engine_(options_.webEngineModule),
      menus_(application, options_.applicationMenuTitle,
             [this]() -> GtkWidget* { return webView_ && webView_->created() ? webView_->engineView()->widget() : nullptr; },
             [this](const std::string& action) {
                 if (webView_ && webView_->created())
                     webView_->engineView()->performEditing(action);
             }),
      alerts_([this]() -> GtkWindow* { return window_ ? window_->window() : nullptr; }, options_.automation),
      panels_([this]() -> GtkWindow* { return window_ ? window_->window() : nullptr; }, options_.automation) {
    if (auto* automation = options_.automation)
        menus_.onInstalled([automation](const MenuModel& model) { automation->menusInstalled(model); });
}

GtkUserInterface::~GtkUserInterface() = default;

std::shared_ptr<Window> GtkUserInterface::createMainWindow(const WindowSpec& spec) {
    // There is one window; asking again gives the same one.
    if (!window_) {
        window_ = std::make_shared<ShellWindow>(application_, spec);
        menus_.attachShortcuts(window_->window());
    }
    return window_;
}

std::shared_ptr<WebView> GtkUserInterface::createWebView(Window& window, const WebViewConfiguration& configuration) {
    auto* shell = dynamic_cast<ShellWindow*>(&window);
    WebViewOptions options = options_.webView;
    options.channels = configuration.channels;
    options.userScript.clear();
    for (const auto& script : configuration.userScripts) {
        // The engine's user script is document-start and top-frame only,
        // which is the one kind the shell adds.
        if (script.atDocumentStart && script.mainFrameOnly)
            options.userScript += script.source + ";";
    }
    options.elementFullscreen = configuration.elementFullscreenEnabled;
    options.persistentData = configuration.persistentDataStore;
    options.underPage = configuration.underPageBackground;
    webView_ = std::make_shared<DeferredWebView>(
        [this, options]() -> std::shared_ptr<EngineWebView> {
            WebEngine* engine = engine_.engine();
            // Where the sandboxed processes cannot start, WebKit would end the
            // program at the first load: no view is made, and the load fails.
            if (!engine || engine_.sandboxFailure())
                return nullptr;
            return engine->createWebView(options, options_.askMicrophone);
        },
        [this] { return webEngineUnavailable(engine_.sandboxFailure()); });
    // The engine is loaded, and its view made and put into the window, once
    // the launch screen's first frame is on screen (or earlier, when the
    // view is needed first): WebKit, its web context and its compositing
    // are a large part of a start, and the launch screen covers the view at
    // start anyway.
    if (shell) {
        pendingContent_ = shell;
        // Should no first frame come (a window never shown), the engine is
        // loaded all the same, in the background as after a first frame.
        g_timeout_add_full(G_PRIORITY_DEFAULT, 1500, [](gpointer self) -> gboolean {
            static_cast<GtkUserInterface*>(self)->loadEngine();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }
    return webView_;
}

std::shared_ptr<LaunchSurface> GtkUserInterface::createLaunchSurface(Window& window, const LaunchScreenLook& look) {
    launch_ = std::make_shared<GtkLaunchSurface>(look);
    launch_->onFirstFrame([this] {
        if (options_.onLaunchScreenFirstFrame)
            options_.onLaunchScreenFirstFrame();
        loadEngine();
    });
    // The screen goes once the workspace (or a later page) has loaded: what
    // the start freed goes back to the system then.
    launch_->onHidden([] { returnFreedMemoryWhenIdle(); });
    if (auto* shell = dynamic_cast<ShellWindow*>(&window))
        shell->addOverlay(launch_->widget());
    return launch_;
}

void GtkUserInterface::loadEngine() {
    engine_.loadInBackground([this](WebEngine*) {
        // Making the view takes the main thread most of a frame's worth of
        // milliseconds; what the main queue holds by then (the service's
        // start once the runtime is checked) goes first, so the service
        // starts beside the view's web process instead of after it.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer self) -> gboolean {
            guard("web view attach", [&] { static_cast<GtkUserInterface*>(self)->attachWebView(); });
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    });
}

void GtkUserInterface::attachWebView() {
    if (!pendingContent_ || !webView_)
        return;
    ShellWindow* shell = std::exchange(pendingContent_, nullptr);
    if (EngineWebView* view = webView_->engineView())
        shell->setContent(view->widget());
}

void GtkUserInterface::showAboutPanel(const AboutPanelOptions& options) {
    if (options_.automation) {
        options_.automation->about(options);
        return;
    }
    // A new panel every time: gtk_show_about_dialog keeps the first one made
    // for a parent and would show the texts of the language it was made in.
    if (about_)
        gtk_window_destroy(about_);
    about_ = GTK_WINDOW(g_object_new(GTK_TYPE_ABOUT_DIALOG, "program-name", options.applicationName.c_str(),
                                     "version", options.applicationVersion.c_str(), "comments",
                                     options.credits.c_str(), "logo-icon-name", LIRANO_BUNDLE_IDENTIFIER, "modal",
                                     TRUE, "destroy-with-parent", TRUE, "hide-on-close", FALSE, nullptr));
    // The panel titles itself with GTK's own words for the process locale;
    // the interface language's title replaces them.
    if (!options.windowTitle.empty())
        gtk_window_set_title(about_, options.windowTitle.c_str());
    if (window_)
        gtk_window_set_transient_for(about_, window_->window());
    g_signal_connect(about_, "destroy", G_CALLBACK(+[](GtkWidget* panel, gpointer self) {
                         auto* ui = static_cast<GtkUserInterface*>(self);
                         if (ui->about_ == GTK_WINDOW(panel))
                             ui->about_ = nullptr;
                     }),
                     this);
    gtk_window_present(about_);
}

}  // namespace lirano::gtk
