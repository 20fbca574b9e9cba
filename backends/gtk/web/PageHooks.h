#pragma once
// What a test build adds to the engine's view: the page script the options
// name (see TestHooks.h). hooks/TestPageScript.cpp implements it in a test
// build; every other build links web/WithoutPageHooks.cpp, which adds nothing.
#include <webkit/webkit.h>

#include <memory>

#include "WebViewOptions.h"

namespace lirano::gtk {

// Main thread. Whatever watches the view, to be kept as long as the view.
std::shared_ptr<void> attachPageHooks(WebKitWebView* view, const WebViewOptions& options);

}  // namespace lirano::gtk
