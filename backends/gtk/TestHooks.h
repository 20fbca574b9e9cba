#pragma once
// What a test build plugs into the program: dialogs answered from a script
// and scripts run in the page, each switched on by an environment variable.
// Only a build with LIRANO_TEST_HOOKS links the implementation
// (hooks/TestHooksFromEnvironment.cpp); every other program links
// hooks/WithoutTestHooks.cpp, which has none, so nothing of them is in it.
#include <functional>
#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace lirano::gtk {

class DialogAutomation;

struct TestHooks {
    std::unique_ptr<DialogAutomation> dialogs;            // LIRANO_TEST_DIALOG_SCRIPT and _LOG
    std::function<void(WebKitWebView*)> watchWebView;     // LIRANO_TEST_PAGE_SCRIPT
    std::string frameScript;                              // LIRANO_TEST_FRAME_SCRIPT
};

// The hooks the environment switches on; none at all in a program built without them.
TestHooks testHooksFromEnvironment();

}  // namespace lirano::gtk
