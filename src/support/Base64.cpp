/*
 * Converts between raw bytes and base64 text, four characters for three bytes, with one alphabet
 * string for writing and a 256-entry table built from it at compile time for reading. Decoding
 * fixes the output size from the text length and trailing '=' first, then runs the unpadded groups
 * in a loop and a padded last group apart. base64Decode only turns the false of base64DecodeInto
 * into nothing.
 */
#include "support/Base64.h"

#include <array>

namespace lirano {
namespace {

constexpr std::array<std::int8_t, 256> makeTable() {
    std::array<std::int8_t, 256> table{};
    // -1 marks every byte outside the alphabet, '=' among them. Its sign bit survives an OR, so
    // one test covers a whole group.
    for (auto& entry : table)
        entry = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = makeTable();
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool base64DecodeInto(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    if (text.empty())
        return true;
    // The text holds at least four characters here, so looking at the second to last one stays in
    // range.
    std::size_t padding = 0;
    if (text.back() == '=') {
        padding = 1;
        if (text[text.size() - 2] == '=')
            padding = 2;
    }
    // The exact final size, as both steps below write through a raw pointer: 8 characters with one
    // '=' give 8 / 4 * 3 - 1 = 5 bytes.
    out.resize(text.size() / 4 * 3 - padding);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const std::size_t fullQuads = text.size() / 4 - (padding ? 1 : 0);
    for (std::size_t q = 0; q < fullQuads; ++q, in += 4, dst += 3) {
        const int a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
        // An '=' before the counted tail also ends up as -1 and is refused here or in the padded
        // group below.
        if ((a | b | c | d) < 0) {
            out.clear();
            return false;
        }
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        dst[0] = static_cast<unsigned char>(v >> 16);
        dst[1] = static_cast<unsigned char>(v >> 8);
        dst[2] = static_cast<unsigned char>(v);
    }
    if (padding) {
        // After the loop `in` and `dst` stand at the last group. "TWE=" gives 19, 22 and 4, so v
        // is 0x4D6100 and its top two bytes, "Ma", are written.
        const int a = kDecode[in[0]], b = kDecode[in[1]];
        const int c = padding == 1 ? kDecode[in[2]] : 0;
        if ((a | b | c) < 0) {
            out.clear();
            return false;
        }
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
        dst[0] = static_cast<unsigned char>(v >> 16);
        if (padding == 1)
            dst[1] = static_cast<unsigned char>(v >> 8);
    }
    return true;
}

std::optional<std::string> base64Decode(std::string_view text) {
    std::string out;
    if (!base64DecodeInto(text, out))
        return std::nullopt;
    return out;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over makes two characters and "==", two make three and "=". The single byte
    // 'M' (0x4D) gives indexes 19 and 16, hence "TQ==".
    if (rest) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (rest == 2)
            v |= std::uint32_t(in[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace lirano
