#include <gtest/gtest.h>

#include "service/StatusLineFramer.h"

namespace lirano {
namespace {

std::vector<std::string> frame(const std::vector<std::string>& reads, StatusLineFramer framer = StatusLineFramer()) {
    std::vector<std::string> lines;
    for (const auto& read : reads)
        framer.append(read, [&](std::string_view line) { lines.emplace_back(line); });
    framer.finish();
    return lines;
}

std::vector<Json> messages(const std::vector<std::string>& reads) {
    StatusLineReader reader;
    std::vector<Json> out;
    for (const auto& read : reads)
        reader.append(read, [&](Json message) { out.push_back(std::move(message)); });
    reader.finish();
    return out;
}

TEST(StatusLineFramer, CutsLinesWhereverTheReadsSplit) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"two lines in one read", {"a\nb\n"}, {"a", "b"}},
        {"split across three reads", {"ab", "c", "d\n"}, {"abcd"}},
        {"line feed alone", {"abc", "\n"}, {"abc"}},
        {"empty lines", {"\n\n"}, {"", ""}},
        {"unfinished last line is dropped", {"a\nb"}, {"a"}},
        {"carriage return is kept in the line", {"a\r\n"}, {"a\r"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame(c.reads), c.lines) << c.name;
}

TEST(StatusLineFramer, EverySplitPointGivesTheSameMessages) {
    const std::string stream =
        "LIRANO_DESKTOP {\"type\":\"progress\",\"message\":\"正在准备\"}\nnoise\nLIRANO_DESKTOP {\"type\":\"ready\"}\r\n";
    const auto whole = messages({stream});
    ASSERT_EQ(whole.size(), 2u);
    for (std::size_t a = 0; a <= stream.size(); ++a)
        for (std::size_t b = a; b <= stream.size(); b += 7) {
            const auto split = messages({stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)});
            ASSERT_EQ(split, whole) << "split at " << a << "," << b;
        }
    // One byte at a time.
    std::vector<std::string> bytes;
    for (char c : stream)
        bytes.emplace_back(1, c);
    EXPECT_EQ(messages(bytes), whole);
}

TEST(StatusLineFramer, DecodesOnlyPrefixedUtf8JsonObjects) {
    struct Case {
        const char* name;
        std::string line;
        bool accepted;
    };
    const Case cases[] = {
        {"object", R"(LIRANO_DESKTOP {"type":"ready"})", true},
        {"trailing carriage return", "LIRANO_DESKTOP {\"type\":\"ready\"}\r", true},
        {"empty object", "LIRANO_DESKTOP {}", true},
        {"array", "LIRANO_DESKTOP [1]", false},
        {"fragment", "LIRANO_DESKTOP true", false},
        {"string fragment", "LIRANO_DESKTOP \"ready\"", false},
        {"lower-case prefix", R"(lirano_desktop {"type":"ready"})", false},
        {"no blank after the prefix", R"(LIRANO_DESKTOP{"type":"ready"})", false},
        {"leading blank", R"( LIRANO_DESKTOP {"type":"ready"})", false},
        {"two objects", R"(LIRANO_DESKTOP {"a":1}{"b":2})", false},
        {"cut object", R"(LIRANO_DESKTOP {"type":"re)", false},
        {"not JSON", "LIRANO_DESKTOP hello", false},
        {"prefix only", "LIRANO_DESKTOP ", false},
        {"invalid UTF-8 byte", "LIRANO_DESKTOP {\"type\":\"\xff\"}", false},
        {"overlong encoding", "LIRANO_DESKTOP {\"type\":\"\xc0\xaf\"}", false},
        {"encoded surrogate", "LIRANO_DESKTOP {\"type\":\"\xed\xa0\x80\"}", false},
        {"cut multi-byte character", "LIRANO_DESKTOP {\"a\":1} \xe4\xb8", false},
        {"NaN", "LIRANO_DESKTOP {\"a\":NaN}", false},
        {"Chinese text", "LIRANO_DESKTOP {\"message\":\"本机服务\"}", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusMessageFromLine(c.line).has_value(), c.accepted) << c.name;
}

TEST(StatusLineFramer, AnOversizedLineIsDroppedAndTheNextOneStillCounts) {
    StatusLineFramer framer(16);
    std::vector<std::string> lines;
    auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    framer.append("short\n0123456789", collect);
    framer.append("0123456789", collect);  // over the limit: dropped from here on
    EXPECT_EQ(framer.buffered(), 0u);
    framer.append(std::string(1000, 'x'), collect);
    EXPECT_EQ(framer.buffered(), 0u);
    framer.append("tail\nnext\n", collect);
    EXPECT_EQ(lines, (std::vector<std::string>{"short", "next"}));
    EXPECT_EQ(framer.oversizedLines(), 1u);
    // A whole oversized line inside one read goes the same way.
    framer.append(std::string(40, 'y') + "\nok\n", collect);
    EXPECT_EQ(lines.back(), "ok");
    EXPECT_EQ(framer.oversizedLines(), 2u);
    // And one byte at a time.
    for (char c : std::string(20, 'z') + "\nbyte\n")
        framer.append(std::string_view(&c, 1), collect);
    EXPECT_EQ(lines.back(), "byte");
    EXPECT_EQ(framer.oversizedLines(), 3u);
    EXPECT_EQ(lines.size(), 4u);
}

TEST(StatusLineFramer, AHundredMegabyteLineIsDroppedWithoutHoldingIt) {
    StatusLineReader reader;
    std::vector<Json> got;
    auto collect = [&](Json message) { got.push_back(std::move(message)); };
    reader.append("LIRANO_DESKTOP {\"message\":\"", collect);
    const std::string piece(64 << 10, 'a');
    std::size_t mostBuffered = 0;
    for (std::size_t sent = 0; sent < (std::size_t{100} << 20); sent += piece.size()) {
        reader.append(piece, collect);
        mostBuffered = std::max(mostBuffered, reader.framer().buffered());
    }
    reader.append("\"}\nLIRANO_DESKTOP {\"type\":\"ready\"}\n", collect);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Json{{"type", "ready"}}));
    EXPECT_LE(mostBuffered, StatusLineFramer::maximumLineBytes);
    EXPECT_EQ(reader.framer().oversizedLines(), 1u);
}

TEST(StatusLineFramer, ALongLineWithinTheLimitArrivesWhole) {
    const std::string body = "LIRANO_DESKTOP {\"message\":\"" + std::string(4 << 20, 'a') + "\"}";
    std::vector<std::string> reads;
    for (std::size_t at = 0; at < body.size(); at += 4096)
        reads.push_back(body.substr(at, 4096));
    reads.emplace_back("\n");
    const auto got = messages(reads);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["message"].get<std::string>().size(), std::size_t{4} << 20);
}

}  // namespace
}  // namespace lirano
