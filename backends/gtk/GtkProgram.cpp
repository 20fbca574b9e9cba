#include "GtkProgram.h"

#include <gtk/gtk.h>

#include <memory>

#include "CallbackGuard.h"
#include "GlibLog.h"
#include "GlibMainQueue.h"
#include "PageChannelHost.h"
#include "ProgramPaths.h"
#include "ShellWindow.h"
#include "WebViewSetup.h"

namespace lirano::gtk {

namespace {

class Program {
public:
    explicit Program(GtkApplication* application) : application_(application) {
        g_signal_connect(application_, "startup", G_CALLBACK(&Program::startup), this);
        g_signal_connect(application_, "activate", G_CALLBACK(&Program::activate), this);
    }

private:
    // Runs on the main thread once, when the application becomes the primary instance.
    static void startup(GApplication*, gpointer data) {
        guard("application startup", [&] {
            auto* self = static_cast<Program*>(data);
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
            self->mainQueue_ = std::make_unique<GlibMainQueue>();
        });
    }

    // Runs on the main thread at start and whenever the desktop reopens the application.
    static void activate(GApplication*, gpointer data) {
        guard("application activate", [&] {
            auto* self = static_cast<Program*>(data);
            if (!self->window_)
                self->build();
            self->window_->present();
        });
    }

    void build() {
        window_ = std::make_unique<ShellWindow>(application_, "Lirano Music");
        const auto bundle = runningBundle();
        WebViewOptions options;
        if (bundle)
            options.extensionDirectory = extensionDirectoryOf(*bundle);
        options.channels = {"liranoSongbook", "liranoSave", "liranoCapture", "liranoUninstall",
                            "liranoInterfaceLocale"};
        options.userScript = "window.__liranoMP4Progress=true;window.__liranoPairedLyrics=true";
        options.dataDirectory = std::filesystem::path(g_get_user_data_dir()) / LIRANO_BUNDLE_IDENTIFIER / "webkit";
        options.cacheDirectory = std::filesystem::path(g_get_user_cache_dir()) / LIRANO_BUNDLE_IDENTIFIER / "webkit";
        view_ = createWebView(options);
        window_->setContent(GTK_WIDGET(view_));
        channels_ = std::make_unique<PageChannelHost>(view_, [](PageMessage, PageReply reply) { reply.nothing(); });
        window_->onCloseRequest = [this] { g_application_quit(G_APPLICATION(application_)); };
    }

    GtkApplication* application_;
    std::unique_ptr<GlibMainQueue> mainQueue_;
    std::unique_ptr<ShellWindow> window_;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<PageChannelHost> channels_;
};

}  // namespace

int runApplication(const char* programName, const std::vector<std::string>&) {
    GlibLog::installWriter();
    const auto bundle = runningBundle();
    const std::string id = bundle ? applicationIdFor(LIRANO_BUNDLE_IDENTIFIER, *bundle) : LIRANO_BUNDLE_IDENTIFIER;
    g_set_prgname(LIRANO_BUNDLE_IDENTIFIER);
    GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    auto program = std::make_unique<Program>(application);
    // The normal mode ignores its arguments; GTK must not read them either.
    char* argv[] = {const_cast<char*>(programName), nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, argv);
    program.reset();
    g_object_unref(application);
    return status;
}

}  // namespace lirano::gtk
