// Hostile preference files: the guarded reader must never crash or throw,
// and whatever it accepts is an object below the limit with the exact schema.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/Files.h"
#include "text/NativeInterfaceCopy.h"

namespace {

// Kept alive until the clean-up at exit has run, which a static object
// would not be (its destructor runs first).
const std::filesystem::path& scratchFile() {
    static const std::filesystem::path* file = [] {
        auto folder = lirano::createPrivateWorkFolder(lirano::temporaryDirectory(), "fuzz-preference");
        if (!folder)
            std::abort();
        auto* path = new std::filesystem::path(*folder / "preference.json");
        std::atexit([] { lirano::removeQuietly(scratchFile().parent_path()); });
        return path;
    }();
    return *file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!lirano::writePrivateFile(scratchFile(), bytes))
        std::abort();
    for (const char* schema : {"music.language-selection/v1", "music.desktop-shell/v1"}) {
        // The real limit, and limits right around the input's own size.
        for (std::size_t limit : {std::size_t{8192}, size, size + 1}) {
            const auto object = lirano::NativeInterfaceCopy::preference(scratchFile(), schema, limit);
            if (!object)
                continue;
            if (size >= limit || !object->is_object() || lirano::stringMember(*object, "schema") != schema)
                __builtin_trap();
        }
    }
    return 0;
}
