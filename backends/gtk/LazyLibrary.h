#pragma once
// A shared library the program maps on its first use rather than at start
// (LazyLibcurl.cpp, LazyLibcrypto.cpp): the program defines the few
// functions it calls itself, each looking up the library's own on its first
// call. Only the program links these; tests and tools link the libraries.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace lirano::gtk {

// Told once, on the thread that found it, of the first library that could
// not be loaded (by its soname); the program shows it to the user.
using MissingLibraryHandler = void (*)(const char* soname);

namespace lazy {
inline std::atomic<MissingLibraryHandler> handler{nullptr};
inline std::atomic<const char*> firstMissing{nullptr};
inline std::atomic<bool> told{false};

inline void tell() {
    const char* soname = firstMissing.load();
    const MissingLibraryHandler to = handler.load();
    if (soname && to && !told.exchange(true))
        to(soname);
}
}  // namespace lazy

// A failure found before the handler was set is told at once.
inline void setMissingLibraryHandler(MissingLibraryHandler handler) {
    lazy::handler.store(handler);
    lazy::tell();
}

class LazyLibrary {
public:
    // Constant-initialized, so usable from any static initializer.
    constexpr explicit LazyLibrary(const char* soname) : soname_(soname) {}

    // The library's own definition of `name`, or nothing when the library
    // (or the function in it) is missing on this system: the caller then
    // answers as the library does when it fails, so the program goes on
    // without what needs the library and shows why.
    template <class Function>
    Function lookup(const char* name) {
        void* library = handle();
        void* symbol = library ? dlsym(library, name) : nullptr;
        if (!symbol) {
            if (library)
                std::fprintf(stderr, "lirano-music: %s has no %s\n", soname_, name);
            missing();
            return nullptr;
        }
        return reinterpret_cast<Function>(symbol);
    }

private:
    void missing() {
        const char* none = nullptr;
        lazy::firstMissing.compare_exchange_strong(none, soname_);
        lazy::tell();
    }

    // Runs on whichever thread calls into the library first.
    void* handle() {
        std::call_once(once_, [this] {
            handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
            if (!handle_)
                std::fprintf(stderr, "lirano-music: cannot load %s: %s\n", soname_, dlerror());
        });
        return handle_;
    }

    const char* soname_;
    std::once_flag once_;
    void* handle_ = nullptr;
};

}  // namespace lirano::gtk

// The function's address in `library`, looked up on its first call
// (thread-safe statics); without it the function returns what follows the
// name (nothing for a function without a result).
#define LIRANO_LAZY_REAL(library, name, ...)                               \
    static const auto real = (library).lookup<decltype(&name)>(#name); \
    if (!real)                                                             \
    return __VA_ARGS__
