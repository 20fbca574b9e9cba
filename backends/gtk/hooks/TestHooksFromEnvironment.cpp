// The test hooks of a test build, each on only when its variable is set.
#include <cstdlib>

#include "GlibLog.h"
#include "ScriptedDialogs.h"
#include "TestHooks.h"
#include "support/Files.h"

namespace lirano::gtk {

namespace {

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

TestHooks testHooksFromEnvironment() {
    TestHooks hooks;
    if (const char* script = variable("LIRANO_TEST_DIALOG_SCRIPT")) {
        std::optional<std::filesystem::path> transcript;
        if (const char* log = variable("LIRANO_TEST_DIALOG_LOG"))
            transcript = log;
        backendLog().write("backend", LogLevel::Notice,
                           std::string("Dialog automation is on: dialogs are answered from ") + script);
        hooks.dialogs = std::make_unique<ScriptedDialogs>(script, transcript);
    }
    if (const char* script = variable("LIRANO_TEST_PAGE_SCRIPT")) {
        backendLog().write("backend", LogLevel::Notice, std::string("Test page script is on: ") + script);
        hooks.pageScript = script;
    }
    // A user script for every frame (document end, page world): it runs where
    // the page's own Content-Security-Policy would block an injected script,
    // such as inside a sandboxed frame, so a test can make such a frame call
    // the channels.
    if (const char* script = variable("LIRANO_TEST_FRAME_SCRIPT")) {
        backendLog().write("backend", LogLevel::Notice, std::string("Test frame script is on: ") + script);
        hooks.frameScript = readWholeFile(script, 4u << 20).value_or("");
    }
    return hooks;
}

}  // namespace lirano::gtk
