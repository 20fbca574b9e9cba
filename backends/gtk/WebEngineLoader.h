#pragma once
// Loads the web engine module of the bundle. Mapping the library and the
// WebKit libraries it links takes the dynamic linker a good part of a
// start, so it is done on a worker thread while the launch screen keeps
// moving; the engine is taken from the module on the main thread. Asked for
// the engine before that has finished, the main thread loads it at once.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "WebEngine.h"
#include "WebProcessSandbox.h"

namespace lirano::gtk {

class WebEngineLoader {
public:
    explicit WebEngineLoader(std::filesystem::path module);
    ~WebEngineLoader();
    WebEngineLoader(const WebEngineLoader&) = delete;
    WebEngineLoader& operator=(const WebEngineLoader&) = delete;

    // Main thread. Starts mapping the module on a worker thread, once;
    // `ready` runs on the main thread when the engine is there (or could
    // not be loaded: then it gets null).
    void loadInBackground(std::function<void(WebEngine*)> ready);
    // Main thread. The engine, loaded now if it was not yet; null when the
    // module cannot be loaded (the reason is logged and kept in `error()`).
    WebEngine* engine();
    const std::string& error() const;
    // Main thread, once loaded: why the engine's sandboxed processes could
    // not start here, when they could not (then no view may be made: WebKit
    // would end the program at its first load).
    const std::optional<SandboxFailure>& sandboxFailure() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lirano::gtk
