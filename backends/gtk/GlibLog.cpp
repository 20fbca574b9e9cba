/*
 * Sends the port's log entries through GLib's structured logging and formats them on the way out.
 * GlibLog::write turns an entry into fields, and GLib passes these to writeEntry once
 * installWriter has set it. There the journal comes first, if stderr is connected to it; otherwise
 * the port's own entries become one timestamped line on stderr and those of other domains go to
 * GLib's default writer. Callback failures take the same path through the shared backendLog.
 */
#include "GlibLog.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CallbackGuard.h"

namespace lirano::gtk {

namespace {

struct LevelMapping {
    GLogLevelFlags flags;
    const char* priority;  // syslog priority, as the journal expects it
    const char* name;
};

// GLib aborts on G_LOG_LEVEL_ERROR, so the port's errors map to warnings and
// faults to criticals; the journal still gets the syslog priority it means.
LevelMapping mapping(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return {G_LOG_LEVEL_DEBUG, "7", "debug"};
    case LogLevel::Info: return {G_LOG_LEVEL_INFO, "6", "info"};
    case LogLevel::Notice: return {G_LOG_LEVEL_MESSAGE, "5", "notice"};
    case LogLevel::Error: return {G_LOG_LEVEL_WARNING, "3", "error"};
    case LogLevel::Fault: return {G_LOG_LEVEL_CRITICAL, "2", "fault"};
    }
    return {G_LOG_LEVEL_MESSAGE, "5", "notice"};
}

// A negative length marks a nul-terminated value, which is returned in place. Other values carry
// no terminator and are copied into storage, so the result is valid only while both the fields and
// storage live. Null means the key is absent.
const char* fieldText(const GLogField* fields, gsize count, const char* key, std::string& storage) {
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, key) != 0)
            continue;
        if (fields[i].length < 0)
            return static_cast<const char*>(fields[i].value);
        storage.assign(static_cast<const char*>(fields[i].value), static_cast<std::size_t>(fields[i].length));
        return storage.c_str();
    }
    return nullptr;
}

// Reverses mapping for the text line: a port Error travels as a GLib warning and is printed as
// "error" again, a Fault travels as critical and is printed as "fault".
const char* levelName(GLogLevelFlags level) {
    if (level & G_LOG_LEVEL_ERROR) return "error";
    if (level & G_LOG_LEVEL_CRITICAL) return "fault";
    if (level & G_LOG_LEVEL_WARNING) return "error";
    if (level & G_LOG_LEVEL_MESSAGE) return "notice";
    if (level & G_LOG_LEVEL_INFO) return "info";
    return "debug";
}

// Runs on whichever thread logged.
GLogWriterOutput writeEntry(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    // If the journal does not accept the entry, it falls through to the text output below instead
    // of being lost.
    if (g_log_writer_is_journald(fileno(stderr)) &&
        g_log_writer_journald(level, fields, count, nullptr) == G_LOG_WRITER_HANDLED)
        return G_LOG_WRITER_HANDLED;

    std::string domainStorage;
    const char* domain = fieldText(fields, count, "GLIB_DOMAIN", domainStorage);
    if (!domain || std::strcmp(domain, kLogSubsystem) != 0)
        return g_log_writer_default(level, fields, count, nullptr);
    // GLib's usual filter: debug and info entries stay hidden unless enabled for this domain. A
    // dropped entry still counts as handled.
    if (g_log_writer_default_would_drop(level, domain))
        return G_LOG_WRITER_HANDLED;

    std::string categoryStorage, messageStorage;
    const char* category = fieldText(fields, count, "LIRANO_CATEGORY", categoryStorage);
    const char* message = fieldText(fields, count, "MESSAGE", messageStorage);
    GDateTime* now = g_date_time_new_now_local();
    gchar* stamp = g_date_time_format(now, "%H:%M:%S");
    const int millis = g_date_time_get_microsecond(now) / 1000;
    // Milliseconds are padded to three digits: 7 gives ".007", 42 gives ".042".
    std::string line = std::string(stamp) + "." + (millis < 100 ? (millis < 10 ? "00" : "0") : "") +
                       std::to_string(millis) + " " + kLogSubsystem + "[" + (category ? category : "") + "] " +
                       levelName(level) + ": " + (message ? message : "") + "\n";
    g_free(stamp);
    g_date_time_unref(now);
    // One write call per line keeps lines from different threads whole.
    const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void GlibLog::write(std::string_view category, LogLevel level, std::string_view message) {
    const auto mapped = mapping(level);
    // The fields below use length -1, which needs terminated text, and a string_view does not
    // promise that. These copies must live until the logging call returns.
    const std::string categoryText(category);
    const std::string messageText(message);
    const GLogField fields[] = {
        {"GLIB_DOMAIN", kLogSubsystem, -1},
        {"PRIORITY", mapped.priority, -1},
        {"MESSAGE", messageText.c_str(), -1},
        {"LIRANO_SUBSYSTEM", kLogSubsystem, -1},
        {"LIRANO_CATEGORY", categoryText.c_str(), -1},
    };
    g_log_structured_array(mapped.flags, fields, G_N_ELEMENTS(fields));
}

// GLib accepts a writer only once per process, so call this a single time, before the first entry
// is logged.
void GlibLog::installWriter() { g_log_set_writer_func(writeEntry, nullptr, nullptr); }

GlibLog& backendLog() {
    static GlibLog log;
    return log;
}

// Building the message can itself throw, and an exception leaving this noexcept function would end
// the program.
void reportCallbackFailure(const char* where, const char* what) noexcept {
    try {
        backendLog().write("backend", LogLevel::Fault, std::string(where) + " failed: " + what);
    } catch (...) {
        // Nothing is left to report to when even the log cannot be written.
    }
}

}  // namespace lirano::gtk
