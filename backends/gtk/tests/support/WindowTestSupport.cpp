/*
 * Starts GTK for the tests, pumps the default main context while they wait, and fills in web view
 * options that point at throwaway folders.
 */
#include "WindowTestSupport.h"

#include <glib/gstdio.h>

#include <cstdlib>
#include <string>

namespace lirano::gtk::testing {

bool ensureGtk() {
    // The static runs the initialisation once and keeps its result for later calls. GTK reads
    // GTK_A11Y while starting, so it is set first; FALSE keeps a value the caller already chose.
    static const bool ready = [] {
        g_setenv("GTK_A11Y", "none", FALSE);
        return gtk_init_check() != FALSE;
    }();
    return ready;
}

bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        // Sleeps only when nothing is pending, so a burst of events is drained without pauses.
        if (!g_main_context_pending(nullptr))
            g_usleep(2000);
    }
    return true;
}

WebViewOptions testWebViewOptions() {
    WebViewOptions options;
    options.extensionDirectory = LIRANO_TEST_EXTENSION_DIR;
    options.channels = {"liranoSongbook", "liranoSave", "liranoCapture", "liranoUninstall", "liranoInterfaceLocale"};
    options.userScript = "window.__liranoMP4Progress=true;window.__liranoPairedLyrics=true";
    // Each call makes a new folder, so cookies and caches do not carry over between web views.
    gchar* root = g_dir_make_tmp("lirano-webview-test-XXXXXX", nullptr);
    options.dataDirectory = std::filesystem::path(root) / "data";
    options.cacheDirectory = std::filesystem::path(root) / "cache";
    g_free(root);
    options.mockCaptureDevices = true;
    return options;
}

}  // namespace lirano::gtk::testing
