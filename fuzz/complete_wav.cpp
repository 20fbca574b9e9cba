// Hostile recordings: the completeness test must never read out of bounds,
// must agree with an independent chunk walk, and its answer must be stable
// under appended bytes and flip under truncation of the data chunk. The read
// window is checked on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "capture/LocalVoiceRecorder.h"
#include "capture/RecordingSnapshot.h"
#include "support/Base64.h"

namespace {

// Where the first data chunk ends when the file is complete, by a plain walk
// with wide integers.
std::optional<unsigned long long> completeDataEnd(std::string_view b) {
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    unsigned long long at = 12;
    while (at + 8 <= b.size()) {
        unsigned long long size = 0;
        for (int i = 3; i >= 0; --i)
            size = size << 8 | static_cast<unsigned char>(b[at + 4 + i]);
        const unsigned long long end = at + 8 + size;
        if (end > b.size())
            return std::nullopt;
        if (b.compare(at, 4, "data") == 0)
            return size > 0 ? std::optional(end) : std::nullopt;
        at = end + (size & 1);
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool complete = lirano::LocalVoiceRecorder::completeWAV(bytes);
    const auto end = completeDataEnd(bytes);
    if (complete != end.has_value())
        std::abort();
    if (end) {
        if (!lirano::completeWAV(bytes + std::string("trailing\x01", 9)))
            std::abort();
        if (lirano::completeWAV(std::string_view(bytes).substr(0, static_cast<std::size_t>(*end - 1))))
            std::abort();
    }

    // A window at an offset taken from the input: in range it decodes back to
    // the same bytes, out of range it is refused.
    long long offset = size ? static_cast<long long>(data[0]) * 37 % static_cast<long long>(size + 2) : 0;
    auto window = lirano::readWindow(bytes, offset);
    if (static_cast<std::size_t>(offset) > size) {
        if (window)
            std::abort();
        return 0;
    }
    if (!window)
        std::abort();
    auto decoded = lirano::base64Decode((*window)["base64"].get<std::string>());
    if (!decoded || *decoded != bytes.substr(static_cast<std::size_t>(offset), lirano::kReadWindowBytes))
        std::abort();
    return 0;
}
