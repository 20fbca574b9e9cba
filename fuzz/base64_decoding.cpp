// Hostile base64 texts against a plain reference of the strict form
// (alphabet A-Z a-z 0-9 + /, no whitespace, a multiple of four, at most two
// '=' and only at the end): the decoder accepts exactly those and yields
// their bytes, and any bytes encode to a text it takes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/Base64.h"

namespace {

int value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::optional<std::string> reference(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2)
        return std::nullopt;
    std::string out;
    unsigned long bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int v = value(text[i]);
        if (v < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned long>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string decoded;
    const bool accepted = lirano::base64DecodeInto(input, decoded);
    const auto expected = reference(input);
    check(accepted == expected.has_value());
    check(accepted ? decoded == *expected : decoded.empty());

    const std::string text = lirano::base64Encode(input);
    check(text.size() == (size + 2) / 3 * 4);
    check(lirano::base64Decode(text) == std::optional<std::string>(std::string(input)));
    return 0;
}
