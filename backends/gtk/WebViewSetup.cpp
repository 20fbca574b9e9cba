/*
 * Builds a web view from plain options. The context, network session, content manager and settings
 * are prepared first, since the view receives all four at construction. Channel names take a
 * longer way: they are copied into a heap object tied to a signal of the context, and handed to
 * the extension as a variant when WebKit is about to start a web process.
 */
#include "WebViewSetup.h"

#include <glib/gstdio.h>

#include "BridgeProtocol.h"
#include "CallbackGuard.h"
#include "GObjectPtr.h"

namespace lirano::gtk {

namespace fs = std::filesystem;

namespace {

// A copy of what the signal handler needs, because the handler can run long after the caller's
// options are gone.
struct ExtensionSetup {
    std::string directory;
    std::vector<std::string> channels;
};

// Runs on the main thread before each web process starts.
void initializeExtensions(WebKitWebContext* context, gpointer data) {
    guard("web process extensions", [&] {
        const auto* setup = static_cast<const ExtensionSetup*>(data);
        webkit_web_context_set_web_process_extensions_directory(context, setup->directory.c_str());
        GVariantBuilder names;
        // The type has to be an array of strings to match the "s" entries added below; the order
        // of the channels is kept.
        g_variant_builder_init(&names, G_VARIANT_TYPE(LIRANO_BRIDGE_INIT_TYPE));
        for (const auto& channel : setup->channels)
            g_variant_builder_add(&names, "s", channel.c_str());
        // The finished variant is floating and the context takes it over, so it is not released
        // here.
        webkit_web_context_set_web_process_extensions_initialization_user_data(context,
                                                                               g_variant_builder_end(&names));
    });
}

// Mode 0700 keeps website data from other users, but applies only to directories created here;
// existing ones keep their permissions.
void makePrivateDirectory(const fs::path& path) { g_mkdir_with_parents(path.c_str(), 0700); }

}  // namespace

WebKitWebView* createWebView(const WebViewOptions& options) {
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
    // The web process runs in a sandbox that sees only system folders; the
    // extension inside the bundle has to be let in explicitly, read-only.
    webkit_web_context_add_path_to_sandbox(context.get(), options.extensionDirectory.c_str(), TRUE);
    // The signal connection owns this object and deletes it when the handler is disconnected, at
    // the latest with the context.
    auto* setup = new ExtensionSetup{options.extensionDirectory.string(), options.channels};
    g_signal_connect_data(context.get(), "initialize-web-process-extensions", G_CALLBACK(initializeExtensions), setup,
                          [](gpointer data, GClosure*) { delete static_cast<ExtensionSetup*>(data); },
                          GConnectFlags(0));
    if (!options.languages.empty()) {
        std::vector<const gchar*> languages;
        for (const auto& language : options.languages)
            languages.push_back(language.c_str());
        // WebKit expects a null-terminated list. The entries point into options.languages and need
        // to last only for the call.
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context.get(), languages.data());
    }

    GObjectPtr<WebKitNetworkSession> session;
    if (options.persistentData) {
        makePrivateDirectory(options.dataDirectory);
        makePrivateDirectory(options.cacheDirectory);
        session.reset(webkit_network_session_new(options.dataDirectory.c_str(), options.cacheDirectory.c_str()));
    } else {
        // An ephemeral session writes no website data to disk, so neither directory is created.
        session.reset(webkit_network_session_new_ephemeral());
    }

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    if (!options.userScript.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(options.userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        // The manager holds its own reference to the script, so the one from the constructor is
        // given back.
        webkit_user_script_unref(script);
    }

    if (!options.testFrameScript.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(options.testFrameScript.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_fullscreen(settings.get(), options.elementFullscreen);
    // Set only to turn acceleration off; otherwise WebKit's default policy stays.
    if (!options.acceleration)
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    // Scripts may not open windows without a user action.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    if (options.mockCaptureDevices)
        webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);

    // Context, session and content manager can only be set during construction, hence g_object_new
    // with properties. The view keeps its own references, so the local pointers may let go on
    // return.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "network-session",
                                              session.get(), "user-content-manager", content.get(), "settings",
                                              settings.get(), nullptr));
    const GdkRGBA underPage{static_cast<float>(options.underPage.red), static_cast<float>(options.underPage.green),
                            static_cast<float>(options.underPage.blue), static_cast<float>(options.underPage.alpha)};
    webkit_web_view_set_background_color(view, &underPage);
    // A new widget's reference is floating: the container it is put into, or a caller that sinks
    // it, becomes the owner.
    return view;
}

}  // namespace lirano::gtk
