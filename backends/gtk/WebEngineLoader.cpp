#include "WebEngineLoader.h"

#include <gio/gio.h>
#include <gmodule.h>

#include <chrono>
#include <future>
#include <tuple>
#include <cstdio>
#include <vector>

#include "CallbackGuard.h"
#include "GlibCallback.h"
#include "GlibLog.h"
#include "WebProcessSandbox.h"
#include "support/Weakly.h"

namespace lirano::gtk {

struct WebEngineLoader::State {
    std::filesystem::path module;
    GModule* handle = nullptr;
    WebEngine* engine = nullptr;
    bool finished = false;  // loaded or failed, for good
    bool mapping = false;   // a worker thread is mapping the module
    std::string error;
    std::optional<SandboxFailure> sandbox;
    std::vector<std::function<void(WebEngine*)>> waiting;

    // Main thread: takes the engine out of a mapped module, once.
    void adopt(GModule* opened, const std::string& failure, double milliseconds, double probeMilliseconds,
               std::optional<SandboxFailure> sandboxFailure) {
        if (finished) {
            if (opened)
                g_module_close(opened);  // a second reference to the same resident module
            return;
        }
        finished = true;
        sandbox = std::move(sandboxFailure);
        if (sandbox)
            backendLog().write("backend", LogLevel::Fault, "The web engine's processes cannot start here: " + sandbox->detail);
        gpointer entry = nullptr;
        if (!opened) {
            error = failure;
        } else if (!g_module_symbol(opened, LIRANO_WEB_ENGINE_ENTRY, &entry) || !entry) {
            error = "the module has no " LIRANO_WEB_ENGINE_ENTRY;
            g_module_close(opened);
        } else {
            // Views and their callbacks live until the process ends; the code must too.
            g_module_make_resident(opened);
            handle = opened;
            engine = guardOr<WebEngine*>("web engine entry", nullptr,
                                         [&] { return reinterpret_cast<LiranoWebEngineEntry>(entry)(); });
            if (!engine)
                error = "the module gave no engine";
        }
        if (engine) {
            char text[128];
            std::snprintf(text, sizeof text, "Web engine module loaded in %.1f ms (its sandbox tried in %.1f ms)",
                          milliseconds, probeMilliseconds);
            backendLog().write("backend", LogLevel::Info, text);
        } else {
            backendLog().write("backend", LogLevel::Fault,
                               "The web engine module " + module.string() + " could not be loaded: " + error);
        }
        auto callbacks = std::move(waiting);
        for (auto& ready : callbacks)
            guard("web engine ready", [&] { ready(engine); });
    }
};

namespace {

struct Mapped {
    GModule* handle = nullptr;
    std::string error;
    double milliseconds = 0;
    double probeMilliseconds = 0;
    std::optional<SandboxFailure> sandbox;
};

// Tries the web processes' sandbox, then opens the module; runs on a worker
// thread or on the main thread.
Mapped open(const std::filesystem::path& module) {
    Mapped mapped;
    // The sandbox is tried while the dynamic linker maps the module.
    auto probe = std::async(std::launch::async, [] {
        const auto probed = std::chrono::steady_clock::now();
        auto failure = probeWebProcessSandbox(sandboxProbeSetup());
        return std::make_pair(std::move(failure), std::chrono::duration<double, std::milli>(
                                                      std::chrono::steady_clock::now() - probed).count());
    });
    const auto start = std::chrono::steady_clock::now();
    // Local binding: the module keeps its own copies of the shell's code to itself.
    mapped.handle = g_module_open(module.c_str(), G_MODULE_BIND_LOCAL);
    if (!mapped.handle) {
        const char* reason = g_module_error();
        mapped.error = reason ? reason : "unknown error";
    }
    mapped.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::tie(mapped.sandbox, mapped.probeMilliseconds) = probe.get();
    return mapped;
}

// What the worker's task returned; the caller's to free.
Mapped* takeMapped(GAsyncResult* result) {
    return static_cast<Mapped*>(g_task_propagate_pointer(G_TASK(result), nullptr));
}

}  // namespace

WebEngineLoader::WebEngineLoader(std::filesystem::path module) : state_(std::make_shared<State>()) {
    state_->module = std::move(module);
}

WebEngineLoader::~WebEngineLoader() = default;

void WebEngineLoader::loadInBackground(std::function<void(WebEngine*)> ready) {
    if (state_->finished) {
        if (ready)
            ready(state_->engine);
        return;
    }
    if (ready)
        state_->waiting.push_back(std::move(ready));
    if (state_->mapping)
        return;
    state_->mapping = true;
    // Runs on the main thread once the worker has mapped the module.
    auto whenMapped = weakly(
        std::weak_ptr<State>(state_),
        [](State& state, GObject*, GAsyncResult* result) {
            std::unique_ptr<Mapped> mapped(takeMapped(result));
            state.mapping = false;
            state.adopt(mapped->handle, mapped->error, mapped->milliseconds, mapped->probeMilliseconds,
                        std::move(mapped->sandbox));
        },
        [](GObject*, GAsyncResult* result) {
            std::unique_ptr<Mapped> mapped(takeMapped(result));
            if (mapped->handle)
                g_module_make_resident(mapped->handle);
        });
    GTask* task = g_task_new(nullptr, nullptr, &callBoxed, boxed("web engine module", std::move(whenMapped)));
    g_task_set_task_data(task, new std::filesystem::path(state_->module),
                         [](gpointer path) { delete static_cast<std::filesystem::path*>(path); });
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
        // Runs on a GIO worker thread.
        auto* mapped = new Mapped(open(*static_cast<std::filesystem::path*>(data)));
        g_task_return_pointer(task, mapped, [](gpointer m) { delete static_cast<Mapped*>(m); });
    });
    g_object_unref(task);
}

WebEngine* WebEngineLoader::engine() {
    if (!state_->finished) {
        // A worker may be mapping it right now: the dynamic linker's lock
        // makes this wait for it and then hands out the same module.
        Mapped mapped = open(state_->module);
        state_->adopt(mapped.handle, mapped.error, mapped.milliseconds, mapped.probeMilliseconds, std::move(mapped.sandbox));
    }
    return state_->engine;
}

const std::string& WebEngineLoader::error() const { return state_->error; }

const std::optional<SandboxFailure>& WebEngineLoader::sandboxFailure() const { return state_->sandbox; }

}  // namespace lirano::gtk
