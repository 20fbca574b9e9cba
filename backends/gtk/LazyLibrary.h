#pragma once
// A shared library the program maps on its first use rather than at start
// (LazyLibcurl.cpp, LazyLibcrypto.cpp): the program defines the few
// functions it calls itself, each looking up the library's own on its first
// call. Only the program links these; tests and tools link the libraries.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace lirano::gtk {

class LazyLibrary {
public:
    // Constant-initialized, so usable from any static initializer.
    constexpr explicit LazyLibrary(const char* soname) : soname_(soname) {}

    // The library's own definition of `name`. The package depends on the
    // library, so a missing one ends the program with a message.
    template <class Function>
    Function lookup(const char* name) {
        void* symbol = dlsym(handle(), name);
        if (!symbol) {
            std::fprintf(stderr, "lirano-music: %s has no %s\n", soname_, name);
            std::abort();
        }
        return reinterpret_cast<Function>(symbol);
    }

private:
    // Runs on whichever thread calls into the library first.
    void* handle() {
        std::call_once(once_, [this] {
            handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
            if (!handle_) {
                std::fprintf(stderr, "lirano-music: cannot load %s: %s\n", soname_, dlerror());
                std::abort();
            }
        });
        return handle_;
    }

    const char* soname_;
    std::once_flag once_;
    void* handle_ = nullptr;
};

}  // namespace lirano::gtk

// The function's address in `library`, looked up on its first call
// (thread-safe statics).
#define LIRANO_LAZY_REAL(library, name) static const auto real = (library).lookup<decltype(&name)>(#name)
