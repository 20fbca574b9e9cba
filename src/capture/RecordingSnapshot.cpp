/*
 * Decides when a recording file is finished and hands out its bytes. freezeRecording rereads the
 * file, uses completeWAV to reject partial ones and returns the bytes once two complete reads
 * match. readWindow then cuts a bounded piece from that copy and encodes it as base64. Nothing is
 * kept between calls except a constant encoding table, so the caller must hold the snapshot.
 */
#include "capture/RecordingSnapshot.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Sleeper.h"
#include "support/Files.h"

namespace lirano {
namespace {

// The caller ensures four bytes exist at `at`. Unsigned bytes prevent sign extension; 10 00 00 00
// in hex reads as 16.
std::uint32_t littleEndian32(std::string_view data, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The whole file; it may still grow while it is read, so reading goes on to the end.
std::optional<std::string> readFile(const std::filesystem::path& path) { return readWholeFile(path); }


// Standard base64 with "=" padding and no line breaks, written straight into
// a sized buffer two output characters (12 bits) per table lookup: a window
// is encoded for every read request, so this is the hot path of a read-back.
std::string encodeWindow(std::string_view bytes) {
    // Each 12-bit value indexes its two characters, hence 4096 * 2 entries, built once on first
    // use.
    static const auto pairs = [] {
        constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::array<char, 8192> table{};
        for (int i = 0; i < 4096; ++i) {
            table[2 * i] = alphabet[i >> 6];
            table[2 * i + 1] = alphabet[i & 63];
        }
        return table;
    }();
    constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four bytes need (4 + 2) / 3 * 4 = 8 characters. Filling with "=" up front leaves the tail
    // only its real characters to write.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        // "Man" is 4D616E in hex: the upper 12 bits, 1238, give "TW" and the lower, 366, give
        // "Fu".
        const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(o, &pairs[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &pairs[2 * (v & 4095)], 2);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over yields two characters and "==", two bytes yield three and "=".
    if (rest) {
        const std::uint32_t v = std::uint32_t(in[i]) << 16 | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        if (rest == 2)
            o[2] = alphabet[(v >> 6) & 63];
    }
    return out;
}
}  // namespace

bool completeWAV(std::string_view data) {
    // 44 bytes are the 12-byte RIFF header, a 24-byte "fmt " chunk and the 8-byte "data" header.
    if (data.size() < 44)
        return false;
    if (data.substr(0, 4) != "RIFF" || data.substr(8, 4) != "WAVE")
        return false;
    // 64-bit positions: a chunk size near 4 GiB must not wrap around.
    std::uint64_t position = 12;
    const std::uint64_t length = data.size();
    while (true) {
        if (length < position + 8)
            return false;
        const std::uint64_t size = littleEndian32(data, static_cast<std::size_t>(position + 4));
        const std::uint64_t end = position + 8 + size;
        if (length < end)
            return false;
        if (data.substr(static_cast<std::size_t>(position), 4) == "data")
            return size > 0;
        // Chunks start at even positions: a 5-byte chunk at 12 ends at 25, so the next begins at
        // 26. Each pass advances by at least 8, so the loop ends.
        position = end + (size % 2);
    }
}

Result<std::string> freezeRecording(const std::filesystem::path& file, Sleeper& sleeper, const Logger& log) {
    std::optional<std::string> previous;
    for (int attempt = 0; attempt < kFreezeAttempts; ++attempt) {
        auto current = readFile(file);
        if (current && completeWAV(*current)) {
            if (previous && *previous == *current) {
                log.notice("PCM snapshot ready: " + std::to_string(current->size()) + " bytes");
                return std::move(*current);
            }
            // A failed or incomplete read leaves the earlier copy in place, so the two matching
            // reads need not be adjacent.
            previous = std::move(current);
        }
        // Blocks the calling queue, for 40 * 0.05 = 2 s in pauses if the file never settles.
        sleeper.sleep(std::chrono::duration<double>(kFreezePauseSeconds));
    }
    log.error("PCM snapshot did not stabilize before the deadline");
    return fail(kVoiceCaptureDomain, 2, "the recording did not become stable");
}

std::optional<Json> readWindow(std::string_view snapshot, long long offset) {
    // The sign is tested before the unsigned cast. An offset equal to the size is accepted and
    // gives an empty window.
    if (offset < 0 || static_cast<unsigned long long>(offset) > snapshot.size())
        return std::nullopt;
    const auto start = static_cast<std::size_t>(offset);
    // substr shortens the last window: 600000 bytes are served from 0, 262144 and 524288, the last
    // holding 75712. A full window is not a multiple of 3 and ends in padding, so each reply must
    // be decoded on its own.
    const std::string_view window = snapshot.substr(start, kReadWindowBytes);
    std::string text = encodeWindow(window);
    Json reply = Json::object();
    reply["offset"] = offset;
    reply["base64"] = std::move(text);
    return reply;
}

}  // namespace lirano
