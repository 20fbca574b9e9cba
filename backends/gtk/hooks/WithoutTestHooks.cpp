// The program as users get it: no test hooks, whatever the environment says.
#include "DialogAutomation.h"
#include "TestHooks.h"

namespace lirano::gtk {

TestHooks testHooksFromEnvironment() { return {}; }

}  // namespace lirano::gtk
