/*
 * Checks the conversion of binary values in a script message's body back into forms the page's
 * JSON could have held. One table drives both functions: the predicate that says whether a message
 * needs converting, and the in-place conversion itself. The expected body is compared whole, so
 * values that should be left alone are covered too.
 */
#include <gtest/gtest.h>

#include "web/PageMessageBytes.h"

namespace lirano {
namespace {

Json bytes(std::string_view text) { return Json::binary(Json::binary_t::container_type(text.begin(), text.end())); }
// The subtype is the only difference from bytes(), and it selects the result: plain "ab" becomes
// the text "YWI=", while typed "a\xff" becomes an object holding just index 0 with the value 97.
Json typed(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kTypedArrayBytes);
}

// Bytes stay bytes only as the save channel's top-level `data`; everywhere
// else they become the base64 text they came from, or a Uint8Array's
// stand-in dictionary (never a member per byte).
TEST(PageMessageBytes, OnlyTheSaveChunkDataStaysBytes) {
    struct Case {
        const char* label;
        ScriptMessage message;
        // False means the body must come through unchanged, even if it still holds bytes as save
        // data.
        bool restores;
        Json restored;
    };
    const Case cases[] = {
        {"save chunk data", {"liranoSave", Json{{"op", "chunk"}, {"data", bytes("abc")}}, {}}, false,
         Json{{"op", "chunk"}, {"data", bytes("abc")}}},
        {"save member other than data", {"liranoSave", Json{{"op", bytes("abc")}, {"data", bytes("abc")}}, {}}, true,
         Json{{"op", "YWJj"}, {"data", bytes("abc")}}},
        {"save data nested deeper", {"liranoSave", Json{{"op", "chunk"}, {"more", {{"data", bytes("ab")}}}}, {}}, true,
         Json{{"op", "chunk"}, {"more", {{"data", "YWI="}}}}},
        {"another channel's data", {"liranoCapture", Json{{"op", "stop"}, {"data", bytes("a")}}, {}}, true,
         Json{{"op", "stop"}, {"data", "YQ=="}}},
        {"in an array", {"liranoUninstall", Json{{"list", Json::array({1, bytes("abcd"), Json::array({bytes("")})})}}, {}}, true,
         Json{{"list", Json::array({1, "YWJjZA==", Json::array({""})})}}},
        {"the whole body", {"liranoInterfaceLocale", bytes("en"), {}}, true, Json("ZW4=")},
        {"a whole save body", {"liranoSave", bytes("x"), {}}, true, Json("eA==")},
        {"save chunk data from a Uint8Array", {"liranoSave", Json{{"op", "chunk"}, {"data", typed("ab")}}, {}}, false,
         Json{{"op", "chunk"}, {"data", typed("ab")}}},
        {"a Uint8Array elsewhere", {"liranoCapture", Json{{"data", typed("a\xff")}, {"none", typed("")}}, {}}, true,
         Json{{"data", {{"0", 97}}}, {"none", Json::object()}}},
        {"a large Uint8Array stands as its first index only", {"liranoInterfaceLocale", typed(std::string(1 << 20, 'z')), {}},
         true, Json{{"0", 122}}},
        {"no bytes at all", {"liranoSave", Json{{"op", "start"}, {"name", "a.mp3"}}, {}}, false,
         Json{{"op", "start"}, {"name", "a.mp3"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holdsBytesForTexts(c.message), c.restores) << c.label;
        // Converted on a copy, because the table is const and the function edits its argument.
        ScriptMessage message = c.message;
        restoreTextsFromBytes(message);
        EXPECT_EQ(message.body, c.restored) << c.label;
        // Nothing may be left to convert after one pass; save data that is still binary does not
        // count.
        EXPECT_FALSE(holdsBytesForTexts(message)) << c.label;
    }
}

}  // namespace
}  // namespace lirano
