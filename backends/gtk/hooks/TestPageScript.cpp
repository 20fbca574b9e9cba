/*
 * Runs a test script in loopback pages once they finish loading, and does nothing when no script
 * path is configured. attachPageHooks creates the script object and connects it to the view's load
 * signal. The handler receives that object as a raw pointer, so the returned shared_ptr has to be
 * kept for as long as the view can still report loads.
 */
#include "TestPageScript.h"

#include "web/PageHooks.h"

#include "CallbackGuard.h"
#include "support/Files.h"
#include "support/Url.h"

namespace lirano::gtk {

void TestPageScript::attach(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(&TestPageScript::loadChanged), this);
}

void TestPageScript::loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    guard("test page script", [&] {
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        const char* uri = webkit_web_view_get_uri(view);
        const auto url = uri ? Url::parse(uri) : std::nullopt;
        if (!url || url->scheme() != "http" || url->host() != std::optional<std::string>("127.0.0.1"))
            return;
        const auto source = readWholeFile(static_cast<TestPageScript*>(data)->script_, 4u << 20);
        if (!source)
            return;
        webkit_web_view_evaluate_javascript(view, source->c_str(), static_cast<gssize>(source->size()), nullptr,
                                            "lirano-test-page-script", nullptr, nullptr, nullptr);
    });
}

std::shared_ptr<void> attachPageHooks(WebKitWebView* view, const WebViewOptions& options) {
    if (options.testPageScript.empty())
        return nullptr;
    auto script = std::make_shared<TestPageScript>(options.testPageScript);
    script->attach(view);
    return script;
}

}  // namespace lirano::gtk
