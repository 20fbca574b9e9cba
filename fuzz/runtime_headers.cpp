// curl header dumps under hostile input: never crashes, and what it returns
// holds the parser's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/NodeRuntime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto dump = lirano::NodeRuntime::parseHeaderDump(text);
    if (dump.status < 0 || dump.status > 999999999)
        std::abort();
    for (const auto& [name, value] : dump.fields) {
        for (char c : name)
            if (c >= 'A' && c <= 'Z')
                std::abort();  // names are lower case
        if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos)
            std::abort();  // one line each
        if (!value.empty() && (value.front() == ' ' || value.back() == ' '))
            std::abort();  // values trimmed
    }
    // Without a complete header block there is nothing.
    if (text.find("\n\n") == std::string_view::npos && text.find("\r\n\r\n") == std::string_view::npos &&
        text.find("\r\n\n") == std::string_view::npos && text.find("\n\r\n") == std::string_view::npos &&
        (dump.status != 0 || !dump.fields.empty()))
        std::abort();
    return 0;
}
