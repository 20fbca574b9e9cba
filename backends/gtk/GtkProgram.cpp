#include "GtkProgram.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <cstdio>
#include <memory>
#include <optional>

#include "ApplicationIcon.h"
#include "CallbackGuard.h"
#include "DesktopWorkspace.h"
#include "DialogAutomation.h"
#include "EarlyStart.h"
#include "GioSystemProxy.h"
#include "GlibLog.h"
#include "GlibMainQueue.h"
#include "GtkApplicationEvents.h"
#include "GtkLaunchSurface.h"
#include "GtkSharePicker.h"
#include "GtkUserInterface.h"
#include "LazyLibrary.h"
#include "ProgramPaths.h"
#include "ShellWindow.h"
#include "TestHooks.h"
#include "UtilityBackgroundQueue.h"
#include "app/MusicApplication.h"
#include "capture/MicrophoneConsentAlert.h"
#include "platform/Sleeper.h"
#include "platform/curl/CurlHttpClient.h"
#include "support/UnfinishedSaves.h"
#include "platform/posix/PosixProcessLauncher.h"
#include "platform/posix/PosixSystemInfo.h"

#if LIRANO_HAVE_GSTREAMER
#include "GStreamerRecorder.h"
#include "StoredMicrophoneConsent.h"
#endif

namespace lirano::gtk {

namespace fs = std::filesystem;

namespace {

class Program {
public:
    Program(GtkApplication* application, BundleGtkDefaults* defaults, SoftwareRendering* rendering)
        : application_(application), defaults_(defaults), rendering_(rendering) {
        g_signal_connect(application_, "startup", G_CALLBACK(&Program::startup), this);
        g_signal_connect(application_, "activate", G_CALLBACK(&Program::activate), this);
        g_signal_connect(application_, "shutdown", G_CALLBACK(&Program::shutdown), this);
    }

private:
    // Runs on the main thread once, when this process is the primary instance.
    static void startup(GApplication*, gpointer data) {
        guard("application startup", [&] { static_cast<Program*>(data)->compose(); });
    }

    // Runs on the main thread at start and whenever the desktop reopens the application.
    static void activate(GApplication*, gpointer data) {
        guard("application activate", [&] {
            auto* self = static_cast<Program*>(data);
            if (!self->application_object_)
                return;
            if (!self->launched_) {
                self->launched_ = true;
                self->application_object_->applicationDidFinishLaunching();
                return;
            }
            self->application_object_->applicationShouldHandleReopen(true);
        });
    }

    // Runs on the main thread as the event loop ends.
    static void shutdown(GApplication*, gpointer data) {
        guard("application shutdown", [&] { static_cast<Program*>(data)->events_.fireWillTerminate(); });
    }

    // A library the program (or the module, with its own copy of the lazy
    // definitions) maps on its first use is missing from this system; the
    // thread that found out hands it to the main thread.
    static void libraryMissing(const char* soname) {
        Program* self = running_;
        if (!self || !self->mainQueue_)
            return;
        self->mainQueue_->post([self, library = std::string(soname)] {
            if (self->application_object_)
                self->application_object_->libraryMissing(library);
        });
    }

    // Runs on the main thread for SIGTERM, SIGINT and SIGHUP: a request to
    // quit, answered by the quit protocol like the quit menu item.
    static gboolean terminationSignal(gpointer data) {
        guard("termination signal", [&] {
            auto* self = static_cast<Program*>(data);
            backendLog().write("lifecycle", LogLevel::Notice, "Termination requested by a signal");
            if (self->application_object_)
                self->application_object_->terminate();
        });
        return G_SOURCE_CONTINUE;
    }

    void compose() {
        // GTK's settings, and with them the (dark) theme, are made here if
        // GTK has not made them yet; the bundle's defaults have been read.
        (void)gtk_settings_get_default();
        if (defaults_)
            defaults_->restore();
        rendering_->restore();
        useApplicationIcon(system_.bundlePath());
        auto hooks = testHooksFromEnvironment();
        automation_ = std::move(hooks.dialogs);
        mainQueue_ = std::make_unique<GlibMainQueue>();

        system_.setMusicDirectoryLookup([]() -> std::optional<fs::path> {
            // A folder the desktop names but nobody made is not offered.
            const char* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
            return music && g_file_test(music, G_FILE_TEST_IS_DIR) ? std::optional<fs::path>(music) : std::nullopt;
        });
        GtkUserInterface::Options options;
        options.webView.dataDirectory = fs::path(g_get_user_data_dir()) / LIRANO_BUNDLE_IDENTIFIER / "webkit";
        options.webView.cacheDirectory = fs::path(g_get_user_cache_dir()) / LIRANO_BUNDLE_IDENTIFIER / "webkit";
        if (const auto bundle = system_.bundlePath()) {
            options.webView.extensionDirectory = extensionDirectoryOf(*bundle);
            options.webEngineModule = webEngineModuleOf(*bundle);
        }
        options.webView.languages = system_.preferredLanguages();
        options.webView.acceleration = !rendering_->software();
        // Called from the module: this lambda runs the program's own copy.
        options.webView.unfinishedSaves = [] { return currentUnfinishedSaves(); };
        running_ = this;
        options.webView.missingLibrary = &Program::libraryMissing;
        options.webView.mockCaptureDevices = automation_ != nullptr;
        options.webView.testFrameScript = hooks.frameScript;
        options.webView.testPageScript = hooks.pageScript;
        options.applicationMenuTitle = [this] {
            return application_object_ ? application_object_->interfaceCopy.brand() : std::string("Lirano Music");
        };
        options.askMicrophone = [this](std::function<void(bool)> answer) { askMicrophone(std::move(answer)); };
        options.automation = automation_.get();
        options.onLaunchScreenFirstFrame = [] {
            char text[160];
            std::snprintf(text, sizeof text, "Launch screen first frame %.1f ms after process start",
                          millisecondsSinceThisProcessStarted());
            backendLog().write("lifecycle", LogLevel::Notice, text);
        };
        ui_ = std::make_unique<GtkUserInterface>(application_, std::move(options));

        workspace_.setApplicationHooks({
            [this] {
                if (ui_->mainWindow())
                    ui_->mainWindow()->makeKeyAndOrderFront();
            },
            [this] { return ui_->mainWindow() && ui_->mainWindow()->active(); },
            [this] {
                events_.fireWillTerminate();
                g_application_quit(G_APPLICATION(application_));
            },
        });
        GtkSharePicker::Services share;
        share.mainWindow = [this]() -> GtkWindow* { return ui_->mainWindow() ? ui_->mainWindow()->window() : nullptr; };
        share.workspace = &workspace_;
        share.text = [this](const char* key, const char* fallback) -> std::string {
            return application_object_ ? application_object_->interfaceCopy.text(key, fallback)
                                       : NativeInterfaceCopy::withBrand(fallback, "Lirano Music");
        };
        share.automation = automation_.get();
        share_ = std::make_shared<GtkSharePicker>(std::move(share));

#if LIRANO_HAVE_GSTREAMER
        recorders_ = std::make_unique<GStreamerRecorderFactory>();
        microphone_ = std::make_unique<StoredMicrophoneConsent>(
            StoredMicrophoneConsent::defaultLocation(),
            [this](std::function<void(bool)> answer) { askMicrophoneConsent(std::move(answer)); });
#endif

        Platform platform;
        platform.mainQueue = mainQueue_.get();
        platform.backgroundQueue = &background_;
        platform.sleeper = &sleeper_;
        platform.processes = &processes_;
        platform.http = &http_;
        platform.system = &system_;
        platform.proxy = &proxy_;
        platform.log = &backendLog();
        platform.workspace = &workspace_;
        platform.ui = ui_.get();
#if LIRANO_HAVE_GSTREAMER
        platform.microphone = microphone_.get();
        platform.recorders = recorders_.get();
#endif
        platform.sharePicker = share_.get();
        platform.applicationEvents = &events_;
        application_object_ = std::make_shared<MusicApplication>(platform);
        setMissingLibraryHandler(&Program::libraryMissing);

        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            g_unix_signal_add(signal, &Program::terminationSignal, this);
    }

    // The page asked for the microphone and the policy wants the user's word.
    void askMicrophone(std::function<void(bool)> answer) {
        if (!platform_microphone()) {
            answer(false);
            return;
        }
        auto* microphone = platform_microphone();
        const auto status = microphone->status();
        if (status != MicrophoneAuthorizationStatus::NotDetermined) {
            answer(status == MicrophoneAuthorizationStatus::Authorized);
            return;
        }
        // The request's completion may come from another thread.
        microphone->requestAccess(mainQueue_->bind(std::weak_ptr<MusicApplication>(application_object_), [answer](MusicApplication&, bool granted) {
            answer(granted);
        }));
    }

    MicrophoneAuthorization* platform_microphone() const {
#if LIRANO_HAVE_GSTREAMER
        return microphone_.get();
#else
        return nullptr;
#endif
    }

    // The one question of the stored consent, asked through the alerts.
    void askMicrophoneConsent(std::function<void(bool)> answer) {
        if (!application_object_) {
            answer(false);
            return;
        }
        ui_->alerts().show(microphoneConsentAlert(application_object_->interfaceCopy),
                           [answer](AlertResponse response) { answer(response.firstButton()); });
    }

    GtkApplication* application_;
    BundleGtkDefaults* defaults_;
    SoftwareRendering* rendering_;
    std::unique_ptr<DialogAutomation> automation_;
    std::unique_ptr<GlibMainQueue> mainQueue_;
    UtilityBackgroundQueue background_;
    RealSleeper sleeper_;
    PosixProcessLauncher processes_;
    CurlHttpClient http_;
    PosixSystemInfo system_;
    GioSystemProxy proxy_;
    DesktopWorkspace workspace_;
    GtkApplicationEvents events_;
    std::unique_ptr<GtkUserInterface> ui_;
    std::shared_ptr<GtkSharePicker> share_;
#if LIRANO_HAVE_GSTREAMER
    std::unique_ptr<GStreamerRecorderFactory> recorders_;
    std::unique_ptr<StoredMicrophoneConsent> microphone_;
#endif
    std::shared_ptr<MusicApplication> application_object_;
    bool launched_ = false;
    // The one program; it lives until the process ends.
    static inline Program* running_ = nullptr;
};

}  // namespace

int runApplication(const char* programName, const std::vector<std::string>&) {
    const auto bundle = runningBundle();
    // Before any GLib call that could read the configuration folders.
    std::optional<BundleGtkDefaults> defaults;
    if (bundle)
        defaults.emplace(*bundle);
    startDesktopPortal();
    GlibLog::installWriter();
    SoftwareRendering rendering;
    const std::string id = bundle ? applicationIdFor(LIRANO_BUNDLE_IDENTIFIER, *bundle) : LIRANO_BUNDLE_IDENTIFIER;
    // The desktop file and the window class carry the bundle identifier.
    g_set_prgname(LIRANO_BUNDLE_IDENTIFIER);
    GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    auto program = std::make_unique<Program>(application, defaults ? &*defaults : nullptr, &rendering);
    // The normal mode ignores its arguments; GTK must not read them either.
    char* argv[] = {const_cast<char*>(programName), nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, argv);
    // The application object lives until the process ends, as do the ports
    // and widgets it holds: once the event loop has ended, GTK's display is
    // gone and nothing is torn down piecemeal any more.
    (void)program.release();
    return status;
}

}  // namespace lirano::gtk
