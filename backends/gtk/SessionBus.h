#pragma once
// The D-Bus session bus, for everything in the backend that talks on it.
#include <gio/gio.h>

#include "GObjectPtr.h"

namespace lirano::gtk {

// The process's shared connection to the session bus (a reference of the
// caller's own), or null, with the reason in `error` when one is asked for.
// Safe on any thread.
GObjectPtr<GDBusConnection> sessionBus(GErrorPtr* error = nullptr);

}  // namespace lirano::gtk
