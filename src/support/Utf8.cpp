/*
 * Decodes UTF-8 one scalar at a time and counts scalars by repeating that step. The decoder moves
 * the position only on success, and the counter gives up at the first malformed sequence, so a
 * caller gets nothing instead of a partial count.
 */
#include "support/Utf8.h"

namespace lirano {

bool nextScalar(std::string_view text, std::size_t& at, std::uint32_t& value) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length;
    std::uint32_t minimum;
    if (c < 0x80) {
        value = c;
        ++at;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, value = c & 0x07;
    } else {
        return false;
    }
    // `at` is inside the text, so this subtraction can't wrap; a sequence cut off by the end is
    // malformed.
    if (text.size() - at < length)
        return false;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to
    // 0xD800, a surrogate.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    at += length;
    return true;
}

std::optional<std::size_t> scalarCount(std::string_view text) {
    std::size_t count = 0;
    std::size_t at = 0;
    std::uint32_t value = 0;
    while (at < text.size()) {
        // ASCII runs are the common case in names and labels.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
        } else if (!nextScalar(text, at, value)) {
            return std::nullopt;
        }
        ++count;
    }
    return count;
}

}  // namespace lirano
