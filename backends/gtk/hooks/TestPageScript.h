#pragma once
// For end-to-end tests only (LIRANO_TEST_PAGE_SCRIPT): a JavaScript file
// evaluated in the main frame of the web view each time a page of a loopback
// http origin finishes loading, so a test can drive the workspace page the
// way a user would (add frames, create blobs, start tasks). The script is
// read anew for every load.
#include <webkit/webkit.h>

#include <filesystem>

namespace lirano::gtk {

class TestPageScript {
public:
    explicit TestPageScript(std::filesystem::path script) : script_(std::move(script)) {}
    // Watches the view's loads; the view must outlive nothing here (the
    // handler goes with the view).
    void attach(WebKitWebView* view);

private:
    // Runs on the main thread when a load of the view changes state.
    static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    std::filesystem::path script_;
};

}  // namespace lirano::gtk
