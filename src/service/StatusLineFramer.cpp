/*
 * Turns raw output of the service into JSON messages. The reader passes each read to the framer,
 * which calls back with completed lines within its length limit; a line is then checked as UTF-8,
 * tested for the prefix and parsed, and one that fails a step is skipped silently. The unfinished
 * line and the discard flag carry over between reads, so reads must arrive in stream order, with
 * finish() at the end.
 */
#include "service/StatusLineFramer.h"

#include <cstdint>
#include <cstring>

namespace lirano {

namespace {

bool wellFormedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Runs of ASCII, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // A set top bit in any of the eight bytes means the block is not pure ASCII; the code
            // below then goes on byte by byte.
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t minimum;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length)
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E5 A5 BD goes from 0x5 to 0x165 to 0x597D,
            // which is 好.
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

}  // namespace

std::optional<Json> statusMessageFromLine(std::string_view line) {
    if (!wellFormedUtf8(line))
        return std::nullopt;
    if (!line.starts_with(kStatusLinePrefix))
        return std::nullopt;
    return parseJsonObject(line.substr(kStatusLinePrefix.size()));
}

void StatusLineFramer::dropUnfinished() {
    buffer_.clear();
    // clear() alone keeps the capacity, which may have grown to the line limit.
    buffer_.shrink_to_fit();
    // The rest of this line is skipped up to its line feed, so the line is counted only once.
    discarding_ = true;
    ++oversized_;
}

void StatusLineFramer::finish() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    discarding_ = false;
}

void StatusLineReader::append(std::string_view bytes, const std::function<void(Json)>& message) {
    framer_.append(bytes, [&message](std::string_view line) {
        if (auto decoded = statusMessageFromLine(line))
            message(std::move(*decoded));
    });
}

}  // namespace lirano
