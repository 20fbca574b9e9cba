/*
 * Makes random version 4 UUIDs and converts UUIDs between 16 raw bytes and the 36-character text,
 * written in upper case but read in either case.
 */
#include "support/Uuid.h"

#include <openssl/rand.h>
#include <sys/random.h>
#include <stdexcept>

namespace lirano {

std::string uuidText(const UuidBytes& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens before these bytes give groups of 8-4-4-4-12 digits, so they land at text
        // positions 8, 13, 18 and 23, where parseUuid wants them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 15]);
    }
    return text;
}

std::string randomUuid() {
    UuidBytes bytes{};
    // The kernel's generator, which OpenSSL's own draws from, when the
    // program's libcrypto is missing: names and ids keep working.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1 &&
        ::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("no randomness for a UUID");
    // The high half becomes the version, 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become the variant, binary 10: 0xFF turns into 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuidText(bytes);
}

// Any version or variant is accepted; only length, hyphens and hex digits are checked.
std::optional<UuidBytes> parseUuid(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    UuidBytes bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Each group has an even length, so i + 1 stays within the group and the last pair starts
        // at 34.
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return bytes;
}

}  // namespace lirano
