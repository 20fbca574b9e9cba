// Hostile preference file contents, without the file: whatever the rules
// accept is one JSON object below the limit with exactly the asked schema,
// and they accept every such object.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/NativeInterfaceCopy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto parsed = lirano::parseJsonObject(bytes);
    for (const char* schema : {"music.language-selection/v1", "music.desktop-shell/v1"}) {
        // The real limit, and limits right around the input's own size.
        for (std::size_t limit : {std::size_t{8192}, size, size + 1}) {
            const auto object = lirano::NativeInterfaceCopy::preferenceFromBytes(bytes, schema, limit);
            const bool expected = size < limit && parsed && lirano::stringMember(*parsed, "schema") == schema;
            if (object.has_value() != expected || (object && *object != *parsed))
                __builtin_trap();
        }
    }
    return 0;
}
