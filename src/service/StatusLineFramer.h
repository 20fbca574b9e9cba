#pragma once
// Status lines of the local service: "LIRANO_DESKTOP " + one JSON object +
// a line feed. The framer cuts a byte stream into lines and keeps the
// unfinished one; each byte is scanned once, however the stream is split.
#include <cstddef>
#include <cstring>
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
    // to `line`, in order. Runs on the reader's thread. Each byte is looked
    // at once: the buffer only ever holds the unfinished line, which holds
    // no line feed, so it is never searched again.
    template <class Line>
    void append(std::string_view bytes, Line&& line) {
        // A pipe may deliver a byte at a time.
        if (bytes.size() == 1) {
            appendByte(bytes.front(), line);
            return;
        }
        while (!bytes.empty()) {
            const char* found = findLineFeed(bytes);
            if (!found) {
                keepUnfinished(bytes);
                return;
            }
            const auto length = static_cast<std::size_t>(found - bytes.data());
            const auto piece = bytes.substr(0, length);
            bytes.remove_prefix(length + 1);
            if (discarding_) {
                discarding_ = false;
                continue;
            }
            if (buffer_.empty()) {
                // The whole line is in this read: hand it over without copying.
                if (piece.size() <= maximumLine_)
                    line(piece);
                else
                    ++oversized_;
                continue;
            }
            if (buffer_.size() + piece.size() <= maximumLine_) {
                buffer_.append(piece);
                line(std::string_view(buffer_));
            } else {
                ++oversized_;
            }
            // The capacity stays for the next long line.
            buffer_.clear();
        }
    }
    // The end of the stream: the unfinished line is dropped.
    void finish();
    std::size_t buffered() const { return buffer_.size(); }
    // Lines dropped for their length so far.
    std::size_t oversizedLines() const { return oversized_; }

private:
    template <class Line>
    void appendByte(char byte, Line& line) {
        if (byte != '\n') {
            if (discarding_)
                return;
            if (buffer_.size() >= maximumLine_)
                dropUnfinished();
            else
                buffer_.push_back(byte);
            return;
        }
        if (discarding_) {
            discarding_ = false;
            return;
        }
        line(std::string_view(buffer_));
        buffer_.clear();
    }
    static const char* findLineFeed(std::string_view bytes) {
        // Short reads (a pipe delivering a byte at a time) skip the call.
        if (bytes.size() < 16) {
            for (const char& c : bytes)
                if (c == '\n')
                    return &c;
            return nullptr;
        }
        return static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
    }
    void keepUnfinished(std::string_view bytes) {
        if (discarding_)
            return;
        if (buffer_.size() + bytes.size() > maximumLine_) {
            dropUnfinished();
            return;
        }
        buffer_.append(bytes);
    }
    void dropUnfinished();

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
