#pragma once
// How the one web view is set up, in plain values: the program fills them
// in and the web engine module builds the view from them.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Color.h"
#include "support/UnfinishedSaves.h"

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
    std::filesystem::path testPageScript;      // tests only: run in the main frame after each loopback load
    bool elementFullscreen = true;
    bool acceleration = true;                  // false: rendered in software, without GL
    bool persistentData = true;                // false: an ephemeral session
    Rgba underPage{0.045, 0.035, 0.065, 1};
    // The program's journal of unfinished saves, at each use: the module's
    // own copy of the user-file code writes its downloads' siblings there.
    std::function<std::shared_ptr<UnfinishedSaves>()> unfinishedSaves;
    // Told of a library the module's own lazy definitions found missing
    // (the program's handler; see LazyLibrary.h).
    void (*missingLibrary)(const char* soname) = nullptr;
};

}  // namespace lirano::gtk
