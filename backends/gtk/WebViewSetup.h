#pragma once
// Builds the one web view: its own web context with the channel extension
// (its folder made visible inside the web process sandbox), a persistent
// network session, element fullscreen, microphone capture, the document-start
// user script in the main frame only, and the under-page colour.
#include <webkit/webkit.h>

#include "WebViewOptions.h"

namespace lirano::gtk {

// A new floating web view; the caller puts it into a container.
WebKitWebView* createWebView(const WebViewOptions& options);

}  // namespace lirano::gtk
