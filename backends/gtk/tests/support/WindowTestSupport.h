#pragma once
// Shared pieces of the tests that need a display: GTK set up once, the main
// loop spun until a condition holds, and a web view built as the program
// builds it.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>

#include "WebViewSetup.h"

namespace lirano::gtk::testing {

// Initialises GTK on first use; false when there is no display.
bool ensureGtk();
// Iterates the default main context until `condition` holds or `limit` passes.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));
// Options as the program uses them, with the built extension and private data folders.
WebViewOptions testWebViewOptions();

}  // namespace lirano::gtk::testing
