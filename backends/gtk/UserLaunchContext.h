#pragma once
// How the program hands files and addresses to other programs (the browser,
// the mail program, the file manager, "Open With"): with the display's
// launch context, and the user's environment as it was before this program
// set its own start-up variables (platform/posix/UserEnvironment.h).
#include <gio/gio.h>

#include "GObjectPtr.h"

namespace lirano::gtk {

// The display's launch context (a plain one without a display) with every
// variable this program changed for itself put back as the user had it.
GObjectPtr<GAppLaunchContext> userLaunchContext();
// The same for a process the program spawns itself.
void useUserEnvironment(GSubprocessLauncher* launcher);

}  // namespace lirano::gtk
