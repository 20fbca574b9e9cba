#pragma once
// The user_data of a GLib callback that runs once: a callable boxed on the
// heap, which the trampoline handed over with it calls through the callback
// guard and frees. A callback that may come after its owner is gone holds
// `weakly(owner, …)` inside, so it reaches the owner only while it lives.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "CallbackGuard.h"

namespace lirano::gtk {

struct BoxedReady {
    const char* where;  // names the callback in the log, should it fail
    std::function<void(GObject* source, GAsyncResult* result)> fn;
};

// `fn(source, result)` boxed for a GAsyncReadyCallback's user_data; pass
// `&callBoxed` as the callback.
template <class Fn>
gpointer boxed(const char* where, Fn fn) {
    static_assert(std::is_invocable_v<Fn&, GObject*, GAsyncResult*>);
    return new BoxedReady{where, std::move(fn)};
}

// The GAsyncReadyCallback of a boxed callable: calls it once, then frees it.
inline void callBoxed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BoxedReady> box(static_cast<BoxedReady*>(data));
    guard(box->where, [&] { box->fn(source, result); });
}

}  // namespace lirano::gtk
