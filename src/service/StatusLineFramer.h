#pragma once
// Status lines of the local service: "LIRANO_DESKTOP " + one JSON object +
// a line feed. The framer cuts a byte stream into lines and keeps the
// unfinished one; each byte is scanned once, however the stream is split.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/Json.h"

namespace lirano {

inline constexpr std::string_view kStatusLinePrefix = "LIRANO_DESKTOP ";

// The service message of one line (without its line feed), or nothing when
// the line is not valid UTF-8, lacks the prefix, or does not hold exactly
// one JSON object.
std::optional<Json> statusMessageFromLine(std::string_view line);

class StatusLineFramer {
public:
    // A line longer than this is dropped whole, up to its line feed: a
    // service that never ends its line cannot make the shell hold it all.
    static constexpr std::size_t maximumLineBytes = std::size_t{16} << 20;

    explicit StatusLineFramer(std::size_t maximumLine = maximumLineBytes) : maximumLine_(maximumLine) {}

    // Appends `bytes` and hands each complete line (without its line feed)
    // to `line`, in order. Runs on the reader's thread.
    void append(std::string_view bytes, const std::function<void(std::string_view)>& line);
    // The end of the stream: the unfinished line is dropped.
    void finish();
    std::size_t buffered() const { return buffer_.size(); }
    // Lines dropped for their length so far.
    std::size_t oversizedLines() const { return oversized_; }

private:
    std::string buffer_;   // the unfinished line; holds no line feed
    bool discarding_ = false;
    std::size_t maximumLine_;
    std::size_t oversized_ = 0;
};

// Framing and decoding together: the reader of one worker's standard output.
class StatusLineReader {
public:
    // Runs on the reader's thread; each service message in line order.
    void append(std::string_view bytes, const std::function<void(Json)>& message);
    void finish() { framer_.finish(); }
    const StatusLineFramer& framer() const { return framer_; }

private:
    StatusLineFramer framer_;
};

}  // namespace lirano
