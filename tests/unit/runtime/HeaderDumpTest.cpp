/*
 * Pins how a dump of HTTP response headers is reduced to one status and one map of fields.
 * Redirects and interim answers leave several blocks in a dump; the parser keeps the last block
 * closed by a blank line, so a dump read while headers still arrive yields the previous complete
 * answer, or nothing.
 */
#include <gtest/gtest.h>

#include "runtime/NodeRuntime.h"

namespace lirano {
namespace {

TEST(HeaderDump, TakesTheLastCompleteResponseOfTheDump) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::map<std::string, std::string> fields;
    };
    // Status 0 means no usable status, yet fields may still be filled, as the "abc" case shows.
    // Invalid UTF-8 discards the whole dump, even its valid 206. Only the first colon splits a
    // line, so via keeps "a:b:c".
    const std::vector<Case> cases = {
        {"redirect then partial", "HTTP/1.1 302 Found\r\nLocation: /b\r\nX-Old: 1\r\n\r\nHTTP/1.1 206 Partial\r\nContent-Range: bytes 0-9/20\r\n\r\n",
         206, {{"content-range", "bytes 0-9/20"}}},
        {"interim answer skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/2 200\r\ncontent-length: 5\r\n\r\n", 200, {{"content-length", "5"}}},
        {"ends inside the header block", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-9/20\r\n", 0, {}},
        {"second block still arriving", "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/1.1 206 Partial\r\nContent-Ra", 302,
         {{"location", "/b"}}},
        {"bare line feeds", "HTTP/1.1 404 Not Found\ncontent-type: text/plain\n\n", 404, {{"content-type", "text/plain"}}},
        {"names folded, values trimmed, later field wins", "HTTP/1.1 200 OK\r\nX-A:  one \r\nx-a:\ttwo\t\r\nvia: a:b:c\r\n\r\n", 200,
         {{"x-a", "two"}, {"via", "a:b:c"}}},
        {"status word not a number", "HTTP/1.1 abc\r\nA: b\r\n\r\n", 0, {{"a", "b"}}},
        {"status line without a status", "HTTP/1.1\r\n\r\n", 0, {}},
        {"lines without a colon ignored", "HTTP/1.1 206 X\r\ngarbage line\r\n\r\n", 206, {}},
        {"invalid UTF-8", "HTTP/1.1 206 X\r\nA: \xff\xfe\r\n\r\n", 0, {}},
        {"empty", "", 0, {}},
    };
    for (const auto& c : cases) {
        const auto dump = NodeRuntime::parseHeaderDump(c.text);
        EXPECT_EQ(dump.status, c.status) << c.name;
        EXPECT_EQ(dump.fields, c.fields) << c.name;
    }
}

// An absent file reads like an empty dump, not as an error.
TEST(HeaderDump, MissingFileGivesStatusZero) {
    const auto dump = NodeRuntime::headers("/nonexistent/lirano/headers");
    EXPECT_EQ(dump.status, 0);
    EXPECT_TRUE(dump.fields.empty());
}

}  // namespace
}  // namespace lirano
