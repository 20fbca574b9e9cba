/*
 * Checks the reader of the translation table and then the real table. The first two tests feed
 * small texts to parseTable, which splits lines and cells, and to tableFromBytes, which also
 * refuses bytes that are not UTF-8 or hold no line. The other two need LIRANO_SOURCE_DIR in the
 * environment: they read the table from the source tree and hold it against its own line count and
 * against the keys that the sources look up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/Files.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano {
namespace {

using Table = NativeInterfaceCopy::Table;

TEST(TranslationsTable, ParsesEveryLineBreakAndCellRule) {
    struct Case {
        const char* name;
        std::string contents;
        Table expected;
    };
    const Table aboutBoth{{"zh-CN", {{"about", "关于"}}}, {"en", {{"about", "About"}}}};
    // The first line that is not empty is the header, and its cells after the first name the
    // locales. Empty cells are dropped from the header but kept in rows: "||key||zh-CN|||en|"
    // leaves three cells, and "quit||" has three as well, two of them empty texts. A row counts
    // only with exactly as many cells as the header. Some literals are split before "about"
    // because the hex escape would swallow its a and b as further digits.
    const Case cases[] = {
        {"line feed", "key|zh-CN|en\nabout|关于|About\n", aboutBoth},
        {"carriage return alone", "key|zh-CN|en\rabout|关于|About", aboutBoth},
        {"carriage return with line feed", "key|zh-CN|en\r\nabout|关于|About\r\n", aboutBoth},
        {"vertical tab", "key|zh-CN|en\vabout|关于|About", aboutBoth},
        {"form feed", "key|zh-CN|en\fabout|关于|About", aboutBoth},
        {"next line U+0085", "key|zh-CN|en\xC2\x85" "about|关于|About", aboutBoth},
        {"line separator U+2028", "key|zh-CN|en\xE2\x80\xA8" "about|关于|About", aboutBoth},
        {"paragraph separator U+2029", "key|zh-CN|en\xE2\x80\xA9" "about|关于|About", aboutBoth},
        {"empty lines anywhere are dropped", "\n\r\n\nkey|zh-CN|en\n\n\f\nabout|关于|About\n\n", aboutBoth},
        {"empty header cells are dropped", "||key||zh-CN|||en|\nabout|关于|About", aboutBoth},
        {"header with one cell has no locales", "key\nabout\nquit|x", {}},
        {"header alone creates no locale", "key|zh-CN|en\n", {}},
        {"row with too few cells is skipped", "key|zh-CN|en\nabout|关于", {}},
        {"row with too many cells is skipped", "key|zh-CN|en\nabout|关于|About|extra", {}},
        {"a trailing bar adds a cell", "key|zh-CN|en\nabout|关于|About|", {}},
        {"empty cells are kept and stored",
         "key|zh-CN|en\nquit||", {{"zh-CN", {{"quit", ""}}}, {"en", {{"quit", ""}}}}},
        {"a later row with the same key wins",
         "key|zh-CN|en\nabout|一|One\nabout|二|Two", {{"zh-CN", {{"about", "二"}}}, {"en", {{"about", "Two"}}}}},
        {"nothing is trimmed",
         "key| zh-CN |en\n about |  关于 | About ", {{" zh-CN ", {{" about ", "  关于 "}}}, {"en", {{" about ", " About "}}}}},
        {"an empty key is a key", "key|en\n|Nothing", {{"en", {{"", "Nothing"}}}}},
        {"a skipped row between counting ones",
         "key|en\na|A\nb\nc|C", {{"en", {{"a", "A"}, {"c", "C"}}}}},
        {"a tab is not a line break", "key|en\na\tb|A\tB", {{"en", {{"a\tb", "A\tB"}}}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeInterfaceCopy::parseTable(c.contents), c.expected) << c.name;
}

TEST(TranslationsTable, ReadsOnlyUtf8TextWithAtLeastOneLine) {
    struct Case {
        const char* name;
        std::string bytes;
        bool readable;
    };
    // The overlong form, the surrogate (U+D800 here) and the value past the end (U+110000) have
    // the right number of continuation bytes, yet UTF-8 forbids them, so a check of the shape
    // alone would let them through. One bad sequence refuses the whole table, however good its
    // other rows are.
    const Case cases[] = {
        {"plain table", "key|en\nok|OK", true},
        {"byte-order mark", "\xEF\xBB\xBFkey|en\nok|OK", true},
        {"four-byte character", "key|en\nok|\xF0\x9F\x8E\xB5", true},
        {"no lines at all", "", false},
        {"only line breaks", "\n\r\n\xE2\x80\xA8", false},
        {"stray continuation byte", "key|en\nok|\x80", false},
        {"overlong encoding", "key|en\nok|\xC0\xAF", false},
        {"truncated sequence at the end", "key|en\nok|\xE2\x80", false},
        {"encoded surrogate", "key|en\nok|\xED\xA0\x80", false},
        {"beyond U+10FFFF", "key|en\nok|\xF4\x90\x80\x80", false},
        {"Latin-1 text", "key|en\nok|caf\xE9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeInterfaceCopy::tableFromBytes(c.bytes).has_value(), c.readable) << c.name;

    // The mark is the encoding's, not text: it is dropped, the empty cell before
    // the first bar goes with the other empty header cells, and "zh-CN" becomes
    // the key column's name, so "en" is the only locale. Kept as text, the mark
    // would be the key column and the two-cell row would not count at all.
    const auto marked = NativeInterfaceCopy::tableFromBytes("\xEF\xBB\xBF|zh-CN|en\nok|OK");
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->size(), 1u);
    EXPECT_EQ(marked->count("zh-CN"), 0u);
    // The assertion ends the test before at(), which would throw on a missing locale.
    ASSERT_EQ(marked->count("en"), 1u);
    EXPECT_EQ(marked->at("en").at("ok"), "OK");
}

// The shipped table: every line after the header must count, texts are never
// empty, and the placeholders that callers fill in survive translation.
TEST(TranslationsTable, ShippedTableIsCompleteInBothLanguages) {
    // A null pointer must not reach the path constructor below, so an unset variable ends the test
    // here.
    const char* source = std::getenv("LIRANO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto bytes = readWholeFile(std::filesystem::path(source) / "resources" / "native-interface-languages.txt");
    ASSERT_TRUE(bytes);
    const auto table = NativeInterfaceCopy::tableFromBytes(*bytes);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->count("zh-CN"), 1u);
    ASSERT_EQ(table->count("en"), 1u);

    std::istringstream lines(*bytes);
    std::string line;
    std::size_t rows = 0;
    // The header is read and dropped, and after it each non-empty line counts as one row. getline
    // splits at line feeds only, so other line breaks that parseTable honours could make the two
    // counts differ.
    std::getline(lines, line);
    while (std::getline(lines, line))
        rows += line.empty() ? 0 : 1;
    const auto& chinese = table->at("zh-CN");
    const auto& english = table->at("en");
    // Rows with the same key share one entry and a skipped row adds none, so both make the size
    // fall short: three lines with one key repeated give 2, not 3.
    EXPECT_EQ(chinese.size(), rows) << "a row was skipped or a key repeated";
    EXPECT_EQ(english.size(), rows);

    for (const auto& [key, text] : chinese) {
        ASSERT_EQ(english.count(key), 1u) << key;
        const std::string& translated = english.at(key);
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_FALSE(translated.empty()) << key;
        // Compares only whether a placeholder occurs on both sides, not how often or where, so a
        // translation may order its words freely.
        for (const char* placeholder : {"{progress}", "{seconds}", "{name}", "{library}"})
            EXPECT_EQ(text.find(placeholder) == std::string::npos, translated.find(placeholder) == std::string::npos)
                << key << " " << placeholder;
        EXPECT_EQ(text.find("Lirano Music") == std::string::npos, translated.find("Lirano Music") == std::string::npos)
            << key << ": the product name must appear in both or neither";
    }
}

// A key without a row shows its Chinese fallback in every language, so a
// dialog would mix the interface language with Chinese: every key the shell
// and its backends look up must have a row, in every language of the table.
TEST(TranslationsTable, EveryKeyTheShellLooksUpHasARowInEveryLanguage) {
    const char* source = std::getenv("LIRANO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto bytes = readWholeFile(std::filesystem::path(source) / "resources" / "native-interface-languages.txt");
    ASSERT_TRUE(bytes);
    const auto table = NativeInterfaceCopy::tableFromBytes(*bytes);
    ASSERT_TRUE(table);

    // Finds keys made of letters and written directly in the call, so text("quit" yields quit,
    // while a key held in a variable is not seen. The backslash before the last quote is there for
    // C++: without it the bracket and the quote would end the raw string early.
    const std::regex lookup(R"(\btext\("([A-Za-z]+)\")");
    std::set<std::string> keys;
    for (const char* folder : {"src", "backends"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(source) / folder)) {
            const auto extension = entry.path().extension();
            // The whole path is searched for /tests/, so a source tree that itself lies below a
            // folder of that name would yield no keys.
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h") ||
                entry.path().string().find("/tests/") != std::string::npos)
                continue;
            const auto code = readWholeFile(entry.path());
            ASSERT_TRUE(code) << entry.path();
            for (std::sregex_iterator match(code->begin(), code->end(), lookup), end; match != end; ++match)
                keys.insert((*match)[1]);
        }
    }
    // Without this floor, an empty set of keys would let the loops below pass without checking
    // anything.
    EXPECT_GT(keys.size(), 40u) << "the lookups were not found";
    // Covers each column the table has, so a language added later is held to the same keys.
    for (const auto& [locale, texts] : *table)
        for (const auto& key : keys)
            EXPECT_EQ(texts.count(key), 1u) << key << " has no " << locale << " row";
}

}  // namespace
}  // namespace lirano
