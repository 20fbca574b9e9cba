#pragma once
// For end-to-end tests only: LIRANO_TEST_PAGE_SCRIPT names a JavaScript file
// that is evaluated in the main frame of the web view each time a page of a
// loopback http origin finishes loading, so a test can drive the workspace
// page the way a user would (add frames, create blobs, start tasks). Off
// unless the variable is set; the script is read anew for every load.
//
// LIRANO_TEST_FRAME_SCRIPT names a second file, added as a user script to
// every frame (document end, page world): it runs where the page's own
// Content-Security-Policy would block an injected script, such as inside a
// sandboxed frame, so a test can make such a frame call the channels.
#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lirano::gtk {

class TestPageScript {
public:
    explicit TestPageScript(std::filesystem::path script) : script_(std::move(script)) {}
    static std::unique_ptr<TestPageScript> fromEnvironment();
    // The every-frame script, when the environment names one.
    static std::optional<std::string> frameScriptFromEnvironment();
    // Watches the view's loads; the view must outlive nothing here (the
    // handler goes with the view).
    void attach(WebKitWebView* view);

private:
    // Runs on the main thread when a load of the view changes state.
    static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    std::filesystem::path script_;
};

}  // namespace lirano::gtk
