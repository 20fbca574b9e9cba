/*
 * Checks the small text helpers on their own: SHA-256 digests, Base64, UUID text and URLs. Fixed
 * inputs with known results pin down what is accepted and the exact text produced, while round
 * trips show that encoding and decoding, or parsing and printing, agree. Refused input gives a
 * result that tests as false.
 */
#include <gtest/gtest.h>

#include "support/Base64.h"
#include "support/Sha256.h"
#include "support/Url.h"
#include "support/Uuid.h"

namespace lirano {
namespace {

TEST(Sha256, DigestTextIsLowercaseHexOfKnownVector) {
    EXPECT_EQ(Sha256::hexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256::hexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, FinalizingACopyLeavesTheRunningStateUsable) {
    Sha256 hash;
    hash.update("ab");
    (void)hash.hexDigest();
    hash.update("c");
    EXPECT_EQ(hash.hexDigest(), Sha256::hexOf("abc"));
}

TEST(Base64, AcceptsOnlyTheStrictPaddedForm) {
    struct Case { const char* text; std::optional<std::string> decoded; };
    const Case cases[] = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"TQ", std::nullopt},        // unpadded
        {"TW E=", std::nullopt},     // whitespace
        {"TWE=\n", std::nullopt},
        {"TQ==TWFu", std::nullopt},  // padding inside
        {"T===", std::nullopt},
        {"TW-_", std::nullopt},      // URL alphabet
        {"=TWF", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64Decode(c.text), c.decoded) << c.text;
}

TEST(Base64, RoundTripsEveryLength) {
    std::string bytes;
    // Lengths 0 to 299 meet each padding case many times: length 3 needs no sign, 4 needs two and
    // 5 needs one. The step of 37 is odd, so the bytes run through all 256 values, those above 127
    // included.
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
        bytes.push_back(static_cast<char>(i * 37));
    }
}

TEST(Uuid, RandomIsCanonicalUpperCaseVersion4AndParsesInEitherCase) {
    const auto id = randomUuid();
    ASSERT_EQ(id.size(), 36u);
    // Index 14 is the version digit: eight digits, a dash, four digits and a dash come before it.
    EXPECT_EQ(id[14], '4');
    for (char c : id)
        EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
    auto parsed = parseUuid(id);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(uuidText(*parsed), id);
    std::string lower = id;
    for (auto& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_TRUE(parseUuid(lower));
    // Length alone is not enough: three of these have 36 characters, but one lacks dashes, one
    // ends in G and one has its dashes in the wrong places.
    for (const char* bad : {"", "not-a-uuid", "0123456789ABCDEF0123456789ABCDEF0123", "01234567-89AB-CDEF-0123-456789ABCDEG",
                            "{01234567-89AB-CDEF-0123-456789ABCDEF}", "0123456789AB-CDEF-0123-456789ABCDEF-"})
        EXPECT_FALSE(parseUuid(bad)) << bad;
}

TEST(Url, ParsesPartsAndResolvesRelativeReferences) {
    auto base = Url::parse("http://127.0.0.1:4173/app/index.html?x=1#top");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->scheme(), "http");
    EXPECT_EQ(base->host(), "127.0.0.1");
    EXPECT_EQ(base->port(), 4173);
    EXPECT_EQ(base->path(), "/app/index.html");
    EXPECT_EQ(base->query(), "x=1");
    EXPECT_EQ(base->fragment(), "top");
    // The last segment, query and fragment of the base go first, leaving /app/; the two dots then
    // climb to the root.
    auto resolved = base->resolve("../api/songbook/exports/a/audio");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->text(), "http://127.0.0.1:4173/api/songbook/exports/a/audio");
    EXPECT_FALSE(Url::parse("http://127.0.0.1/")->port());
    EXPECT_FALSE(Url::parse("no scheme here"));
    auto blob = Url::parse("blob:http://127.0.0.1:4173/5e3c");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->scheme(), "blob");
}

TEST(Url, QueryItemsArePercentDecoded) {
    std::optional<std::string> query = "a=1&include_lyrics=1&name=Song%20A";
    EXPECT_EQ(queryItem(query, "include_lyrics"), "1");
    EXPECT_EQ(queryItem(query, "name"), "Song A");
    EXPECT_FALSE(queryItem(query, "missing"));
    EXPECT_FALSE(queryItem(std::nullopt, "a"));
}

}  // namespace
}  // namespace lirano
