#pragma once
// Every GLib, GTK and WebKit callback enters C++ through one of these guards:
// an exception must never unwind through C frames, so it is caught here,
// logged, and the callback answers its fallback.
#include <exception>
#include <utility>

namespace lirano::gtk {

// Writes the failure to the system log (category "backend"). Safe on any thread.
void reportCallbackFailure(const char* where, const char* what) noexcept;

template <class Fn>
void guard(const char* where, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
    } catch (const std::exception& error) {
        reportCallbackFailure(where, error.what());
    } catch (...) {
        reportCallbackFailure(where, "unknown exception");
    }
}

template <class R, class Fn>
R guardOr(const char* where, R fallback, Fn&& fn) noexcept {
    try {
        return std::forward<Fn>(fn)();
    } catch (const std::exception& error) {
        reportCallbackFailure(where, error.what());
    } catch (...) {
        reportCallbackFailure(where, "unknown exception");
    }
    return fallback;
}

}  // namespace lirano::gtk
