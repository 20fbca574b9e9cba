// Hostile translations tables: the parser must neither crash nor store a
// text that breaks the table's own rules.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/NativeInterfaceCopy.h"

namespace {

// Scans raw UTF-8 bytes for line breaks, the multi-byte ones included, and for a bar unless
// `barAllowed`.
bool holdsBreakOrBar(const std::string& text, bool barAllowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed, and then no byte would ever equal 0xC2 or 0xE2 below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || (!barAllowed && c == '|'))
            return true;
        // C2 85 is U+0085 (next line); a lone C2 at the end of the text does not match.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            return true;
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, the line and paragraph separators.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return true;
    }
    return false;
}

void check(const lirano::NativeInterfaceCopy::Table& table) {
    const std::map<std::string, std::string>* first = nullptr;
    for (const auto& [locale, texts] : table) {
        if (locale.empty() || holdsBreakOrBar(locale, false) || texts.empty())
            __builtin_trap();
        // Every counting row fills every column, so all columns share their keys.
        if (first && first->size() != texts.size())
            __builtin_trap();
        // Each column is measured against the one before it, so equal neighbours make all sizes
        // equal.
        first = &texts;
        for (const auto& [key, text] : texts)
            if (holdsBreakOrBar(key, false) || holdsBreakOrBar(text, false))
                __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check(lirano::NativeInterfaceCopy::parseTable(bytes));
    // Bytes that give no table here leave nothing to check.
    if (auto table = lirano::NativeInterfaceCopy::tableFromBytes(bytes))
        check(*table);
    return 0;
}
