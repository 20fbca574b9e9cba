#pragma once
// The user_data of a GLib callback that runs once: a callable boxed on the
// heap, which the trampoline handed over with it calls through the callback
// guard and frees. A callback that may come after its owner is gone holds
// `weakly(owner, …)` inside, so it reaches the owner only while it lives.
#include <gio/gio.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "CallbackGuard.h"

namespace lirano::gtk {

// One boxed callable: what it is for (named in the log, should it fail) and
// the callable itself, which may hold what only moves (a GObject reference).
class BoxedReady {
public:
    explicit BoxedReady(const char* where) : where_(where) {}
    virtual ~BoxedReady() = default;
    void operator()(GObject* source, GAsyncResult* result) {
        guard(where_, [&] { call(source, result); });
    }

private:
    virtual void call(GObject* source, GAsyncResult* result) = 0;
    const char* where_;
};

template <class Fn>
class BoxedReadyOf final : public BoxedReady {
public:
    BoxedReadyOf(const char* where, Fn fn) : BoxedReady(where), fn_(std::move(fn)) {}

private:
    void call(GObject* source, GAsyncResult* result) override { fn_(source, result); }
    Fn fn_;
};

// `fn(source, result)` boxed for a GAsyncReadyCallback's user_data; pass
// `&callBoxed` as the callback.
template <class Fn>
gpointer boxed(const char* where, Fn fn) {
    static_assert(std::is_invocable_v<Fn&, GObject*, GAsyncResult*>);
    return static_cast<BoxedReady*>(new BoxedReadyOf<Fn>(where, std::move(fn)));
}

// The GAsyncReadyCallback of a boxed callable: calls it once, then frees it.
inline void callBoxed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BoxedReady> box(static_cast<BoxedReady*>(data));
    (*box)(source, result);
}

}  // namespace lirano::gtk
