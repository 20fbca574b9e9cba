#include "app/BrowserDelegate.h"

#include "app/MusicApplication.h"

namespace lirano {

// Main thread: the engine's load-finished event.
void BrowserDelegate::didFinishNavigation() {
    if (auto app = application_.lock())
        app->webViewDidFinishNavigation();
}

// Main thread: the engine's provisional-load failure.
void BrowserDelegate::didFailProvisionalNavigation(const Error& error) {
    if (auto app = application_.lock())
        app->webViewDidFailProvisionalNavigation(error);
}

// Main thread: the page's content process ended.
void BrowserDelegate::webContentProcessDidTerminate() {
    if (auto app = application_.lock())
        app->webViewWebContentProcessDidTerminate();
}

}  // namespace lirano
