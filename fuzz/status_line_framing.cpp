// Hostile service output through the framing and decoding alone: any bytes,
// split into reads of any size, against a plain split at line feeds. Every
// complete line up to the limit comes out once, in order, and nothing else;
// longer ones are counted, not kept; a line decodes to a service message
// exactly when it is UTF-8, has the prefix and holds one JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/StatusLineFramer.h"
#include "web/PageText.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t read = 1 + data[0] % 97;
    // Small limits reach the oversize paths; 0 stands for the real one.
    const std::size_t limit = data[1] % 4 == 0 ? lirano::StatusLineFramer::maximumLineBytes : 1 + data[1] % 200;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<std::string_view> complete;
    std::size_t start = 0;
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', start)) {
        complete.push_back(bytes.substr(start, at - start));
        start = at + 1;
    }
    const std::string_view unfinished = bytes.substr(start);
    std::vector<std::string_view> expected;
    std::size_t oversized = unfinished.size() > limit ? 1 : 0;
    for (const auto line : complete)
        (line.size() <= limit ? expected.push_back(line) : void(++oversized));

    lirano::StatusLineFramer framer(limit);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += read)
        framer.append(bytes.substr(at, read), [&](std::string_view line) { lines.emplace_back(line); });
    check(lines.size() == expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        check(lines[i] == expected[i]);
    check(framer.oversizedLines() == oversized);
    check(framer.buffered() == (unfinished.size() <= limit ? unfinished.size() : 0));
    framer.finish();
    check(framer.buffered() == 0);

    // The reader is the framer at the real limit plus the decoding.
    std::vector<lirano::Json> messages;
    lirano::StatusLineReader reader;
    for (std::size_t at = 0; at < bytes.size(); at += read)
        reader.append(bytes.substr(at, read), [&](lirano::Json message) { messages.push_back(std::move(message)); });
    std::size_t next = 0;
    for (const auto line : complete) {
        const auto decoded = lirano::statusMessageFromLine(line);
        const bool prefixed = line.starts_with(lirano::kStatusLinePrefix);
        const auto object = prefixed ? lirano::parseJsonObject(line.substr(lirano::kStatusLinePrefix.size())) : std::nullopt;
        check(decoded.has_value() == (lirano::isValidUtf8(line) && object.has_value()));
        if (!decoded)
            continue;
        check(decoded->is_object() && *decoded == *object);
        check(next < messages.size() && messages[next] == *decoded);
        ++next;
    }
    check(next == messages.size());
    return 0;
}
