/*
 * Undoes, for programs started from here, the changes this process made to its own environment.
 * One function patches a launch context variable by variable; the other replaces a subprocess
 * launcher's whole environment with the user's list.
 */
#include "UserLaunchContext.h"

#include <gtk/gtk.h>

#include <vector>

#include "platform/posix/UserEnvironment.h"

namespace lirano::gtk {

GObjectPtr<GAppLaunchContext> userLaunchContext() {
    GdkDisplay* display = gdk_display_get_default();
    GObjectPtr<GAppLaunchContext> context(display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                                  : g_app_launch_context_new());
    // A variable without a value was not set for the user, so it is removed rather than passed on
    // empty.
    for (const auto& [name, value] : variablesChangedForThisProgram()) {
        if (value)
            g_app_launch_context_setenv(context.get(), name.c_str(), value->c_str());
        else
            g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
    return context;
}

void useUserEnvironment(GSubprocessLauncher* launcher) {
    // The pointer array below borrows from these strings, so they must stay unchanged until the
    // launcher has its copy.
    const std::vector<std::string> entries = userEnvironment();
    std::vector<const gchar*> environment;
    for (const auto& entry : entries)
        environment.push_back(entry.c_str());
    environment.push_back(nullptr);
    // GLib copies the vector.
    g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(environment.data()));
}

}  // namespace lirano::gtk
