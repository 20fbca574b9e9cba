#pragma once
// The Log port on GLib's structured logging: every entry carries the
// subsystem as its GLib domain plus LIRANO_SUBSYSTEM and LIRANO_CATEGORY
// fields, so `journalctl LIRANO_CATEGORY=lifecycle` finds one area.
#include "platform/Log.h"

namespace lirano::gtk {

class GlibLog final : public Log {
public:
    // May be called from any thread.
    void write(std::string_view category, LogLevel level, std::string_view message) override;

    // Installs the process's log writer: the journal when stderr is connected
    // to it, otherwise one line per entry on stderr with the time, the
    // subsystem and the category. Call once, before GTK starts.
    static void installWriter();
};

// The shared instance the guards and the backend write through.
GlibLog& backendLog();

}  // namespace lirano::gtk
