#pragma once
// Owning pointers for GLib and GObject values, so every early return and
// every exception releases what a callback took.
#include <glib-object.h>

#include <memory>
#include <string>

namespace lirano::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes an extra reference: the pointer shares an object someone else owns.
template <class T>
GObjectPtr<T> retained(T* object) {
    if (object)
        g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GFreeDeleter {
    void operator()(gpointer pointer) const { g_free(pointer); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const {
        if (error)
            g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value)
            g_variant_unref(value);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// The text of a g_free-owned string, or `fallback` when there is none.
inline std::string takeString(gchar* text, const char* fallback = "") {
    GCharPtr owned(text);
    return owned ? std::string(owned.get()) : std::string(fallback);
}

inline std::string errorText(const GError* error) {
    return error && error->message ? std::string(error->message) : std::string("unknown error");
}

}  // namespace lirano::gtk
