/*
 * Wraps GIO's blocking session bus lookup in owning pointers; a success also clears whatever
 * `error` held before.
 */
#include "SessionBus.h"

#include <utility>

namespace lirano::gtk {

GObjectPtr<GDBusConnection> sessionBus(GErrorPtr* error) {
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr failure(raw);
    if (error)
        *error = std::move(failure);
    return bus;
}

}  // namespace lirano::gtk
