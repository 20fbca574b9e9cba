#pragma once
// What a test build plugs into the program: dialogs answered from a script
// and scripts run in the page, each switched on by an environment variable.
// Only a build with LIRANO_TEST_HOOKS links the implementation
// (hooks/TestHooksFromEnvironment.cpp); every other program links
// hooks/WithoutTestHooks.cpp, which has none, so nothing of them is in it.
// The page script runs on WebKit, so it lives in the web engine module,
// which a test build likewise links with hooks/TestPageScript.cpp and any
// other build with web/WithoutPageHooks.cpp.
#include <filesystem>
#include <memory>
#include <string>

namespace lirano::gtk {

class DialogAutomation;

struct TestHooks {
    std::unique_ptr<DialogAutomation> dialogs;            // LIRANO_TEST_DIALOG_SCRIPT and _LOG
    std::filesystem::path pageScript;                     // LIRANO_TEST_PAGE_SCRIPT, run by the web engine module
    std::string frameScript;                              // LIRANO_TEST_FRAME_SCRIPT
};

// The hooks the environment switches on; none at all in a program built without them.
TestHooks testHooksFromEnvironment();

}  // namespace lirano::gtk
