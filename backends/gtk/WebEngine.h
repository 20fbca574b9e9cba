#pragma once
// The web engine as the program sees it. WebKit lives in a module of its
// own (the bundle's Contents/PlugIns), which the program loads once the
// launch screen's first frame is on screen: linking WebKit and its
// libraries costs a start more than everything before that frame. The
// module makes the web views behind the same WebView port; program and
// module come from one build, and the entry's name carries the version of
// this interface.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "WebViewOptions.h"
#include "platform/WebView.h"

namespace lirano::gtk {

// A view of the engine: the WebView port, plus what the window and the
// menus need of it.
class EngineWebView : public WebView {
public:
    // The engine's widget, for the window's content.
    virtual GtkWidget* widget() = 0;
    // Runs an editing action of the menus ("undo:", "cut:", "copy:",
    // "paste:", "selectAll:") in the page.
    virtual void performEditing(const std::string& action) = 0;
};

class WebEngine {
public:
    // Asks the user whether the page may use the microphone; the answer comes on the main thread.
    using MicrophoneQuestion = std::function<void(std::function<void(bool)>)>;
    virtual ~WebEngine() = default;
    // Main thread. A view made from `options`, with its channels, user
    // scripts and the test hooks the environment turns on.
    virtual std::shared_ptr<EngineWebView> createWebView(const WebViewOptions& options,
                                                         MicrophoneQuestion askMicrophone) = 0;
};

}  // namespace lirano::gtk

// The module's one exported function: its engine, alive until the process ends.
#define LIRANO_WEB_ENGINE_ENTRY "lirano_web_engine_v1"
using LiranoWebEngineEntry = lirano::gtk::WebEngine* (*)();
