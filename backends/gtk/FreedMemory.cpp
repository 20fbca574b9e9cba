#include "FreedMemory.h"

#include <glib.h>
#include <malloc.h>

namespace lirano::gtk {

namespace {

constexpr guint kSettleSeconds = 3;

}  // namespace

void returnFreedMemoryWhenIdle() {
    static guint pending = 0;
    if (pending)
        return;
    // A few seconds on, when the page that just loaded has settled, and
    // then at low priority, after the frames and events of that moment.
    pending = g_timeout_add_seconds_full(G_PRIORITY_LOW, kSettleSeconds, [](gpointer) -> gboolean {
        pending = 0;
        (void)malloc_trim(0);  // whether anything could be given back changes nothing
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

}  // namespace lirano::gtk
