#pragma once
// Builds the one web view: its own web context with the channel extension
// (its folder made visible inside the web process sandbox), a persistent
// network session, element fullscreen, microphone capture, the document-start
// user script in the main frame only, and the under-page colour.
#include <webkit/webkit.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Color.h"

namespace lirano::gtk {

struct WebViewOptions {
    std::filesystem::path extensionDirectory;  // holds the channel extension .so
    std::vector<std::string> channels;         // installed in every frame, in this order
    std::string userScript;                    // document start, main frame only; empty for none
    std::filesystem::path dataDirectory;       // persistent website data
    std::filesystem::path cacheDirectory;
    std::vector<std::string> languages;        // BCP 47, most preferred first
    bool mockCaptureDevices = false;           // tests only: WebKit's fake microphone
    std::string testFrameScript;               // tests only: a user script for every frame
    bool elementFullscreen = true;
    bool persistentData = true;                // false: an ephemeral session
    Rgba underPage{0.045, 0.035, 0.065, 1};
};

// A new floating web view; the caller puts it into a container.
WebKitWebView* createWebView(const WebViewOptions& options);

// The extension's folder inside a bundle.
std::filesystem::path extensionDirectoryOf(const std::filesystem::path& bundle);

}  // namespace lirano::gtk
