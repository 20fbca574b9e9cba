/*
 * Stateless helpers for UTF-8 text from the page. Validity is just a successful character count,
 * and the extension is taken from the last path component. The other functions work on bytes
 * without checking validity; ASCII bytes never occur inside a multi-byte sequence, so searching
 * for them is sound.
 */
#include "web/PageText.h"

#include <cstdint>

#include "support/Utf8.h"

namespace lirano {

std::optional<std::size_t> characterCount(std::string_view text) { return scalarCount(text); }

bool isValidUtf8(std::string_view text) { return characterCount(text).has_value(); }

std::string lastPathComponent(std::string_view text) {
    if (text.empty())
        return {};
    const auto last = text.find_last_not_of('/');
    if (last == std::string_view::npos)
        return "/";
    // "a/b/" is cut to "a/b" here, then the text after its last slash is "b".
    text = text.substr(0, last + 1);
    const auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::string pathExtension(std::string_view text) {
    const std::string component = lastPathComponent(text);
    const auto dot = component.rfind('.');
    // The last dot counts: "a.tar.gz" gives "gz", and "name." gives an empty extension.
    if (dot == std::string::npos || dot == 0 || component == "/")
        return {};
    return component.substr(dot + 1);
}

std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t characters = 0; at < text.size() && characters < count; ++characters) {
        // Step over one lead byte and its continuation bytes.
        ++at;
        // Continuation bytes have the form 10xxxxxx: for "é" (C3 A9), A9 & C0 is 80, so both bytes
        // count as one character.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return std::string(text.substr(0, at));
}

bool hasControlCharacter(std::string_view text) {
    // Read as unsigned, since a signed char would make bytes from 0x80 negative and thus below
    // 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

}  // namespace lirano
