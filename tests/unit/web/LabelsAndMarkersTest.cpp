/*
 * Checks the helpers that pass small pieces of text between the web page and the native shell, on
 * literal input and without a web view. Labels make a round trip: one function builds the script
 * that reads them from the document element, and another judges the evaluation's result as a
 * whole. The download helpers go the other way, from a URL to a progress marker or a lyrics
 * address, and from a download state to a script that raises an event in the page.
 */
#include <gtest/gtest.h>

#include "web/DownloadMarkers.h"
#include "web/NativeLabelRules.h"

namespace lirano {
namespace {

// The script yields a bare list without attribute names, so position is the only link between a
// label and its attribute. Reordering the names would put labels on the wrong controls without any
// error.
TEST(NativeLabelRules, ScriptReadsEachAttributeInOrder) {
    EXPECT_EQ(nativeLabelScript({"data-native-save-file"}),
              "[document.documentElement.getAttribute('data-native-save-file')]");
    EXPECT_EQ(nativeLabelScript({"a", "b"}),
              "[document.documentElement.getAttribute('a'),document.documentElement.getAttribute('b')]");
}

TEST(NativeLabelRules, LabelsAreTakenAllTogetherOrNotAtAll) {
    // Plain ASCII, so this is 256 bytes and 256 characters at once; adding one "x" below gives the
    // first length that is refused.
    const std::string longest(256, 'x');
    struct Case {
        const char* label;
        Result<Json> evaluation;
        std::optional<std::vector<std::string>> expected;
    };
    // The bytes c2 85 and e2 80 ae are the UTF-8 forms of U+0085 and U+202E. Both consist of bytes
    // above 0x7f, so a test for bytes below 0x20 would let them through; the check has to look at
    // decoded characters.
    const Case cases[] = {
        {"all set", Json::array({"Save", "Help", "Close"}), std::vector<std::string>{"Save", "Help", "Close"}},
        {"spaces kept as they came", Json::array({"  Save ", " Help", "Close"}),
         std::vector<std::string>{"  Save ", " Help", "Close"}},
        {"a tab is a control character", Json::array({"Save", "\tHelp", "Close"}), std::nullopt},
        {"256 characters", Json::array({longest, "歌词", "关闭"}), std::vector<std::string>{longest, "歌词", "关闭"}},
        {"one missing", Json::array({"Save", nullptr, "Close"}), std::nullopt},
        {"too few", Json::array({"Save", "Help"}), std::nullopt},
        {"too many", Json::array({"Save", "Help", "Close", "More"}), std::nullopt},
        {"only spaces", Json::array({"Save", " \t ", "Close"}), std::nullopt},
        {"empty", Json::array({"Save", "", "Close"}), std::nullopt},
        {"257 characters", Json::array({longest + "x", "Help", "Close"}), std::nullopt},
        {"line break", Json::array({"Save", "Help\nmore", "Close"}), std::nullopt},
        {"C1 control", Json::array({"Save", "Help\xc2\x85", "Close"}), std::nullopt},
        {"bidirectional override", Json::array({"Save", "\xe2\x80\xae" "pleH", "Close"}), std::nullopt},
        {"not a text", Json::array({"Save", 5, "Close"}), std::nullopt},
        {"not a list", Json("Save"), std::nullopt},
        {"evaluation error", Result<Json>(fail("WKErrorDomain", 4, "boom")), std::nullopt},
    };
    // The 3 is the number of labels asked for. A list of two or four is refused even when each
    // entry is fine, because its positions could no longer be matched to attributes.
    for (const auto& c : cases)
        EXPECT_EQ(acceptedNativeLabels(c.evaluation, 3), c.expected) << c.label;
}

TEST(NativeLabelRules, CharactersAreCountedNotBytes) {
    std::string chinese;
    // Each of these characters takes three bytes in UTF-8, so 256 of them make 768 bytes and still
    // pass. A limit counted in bytes would already stop after 85.
    for (int i = 0; i < 256; ++i)
        chinese += "歌";
    EXPECT_TRUE(acceptableNativeLabel(chinese));
    EXPECT_FALSE(acceptableNativeLabel(chinese + "歌"));
    // The byte ff cannot occur in UTF-8, so this short text is refused for its encoding, not its
    // length.
    EXPECT_FALSE(acceptableNativeLabel("bad \xff byte"));
}

// The parse result is dereferenced unchecked, so pass only addresses that are known to parse.
Url url(const std::string& text) { return *Url::parse(text); }

TEST(DownloadMarkers, Mp4MarkerIsTheFirstItemWhenItIsAUuid) {
    const std::string id = "3f2b8c1e-0d4a-4b6e-9c7f-2a1b3c4d5e6f";
    struct Case {
        std::string address;
        std::optional<std::string> marker;
    };
    // The first mp4_progress item decides alone: a good one followed by "bad" gives the good one,
    // while "bad" followed by a good one gives nothing. Upper-case digits are accepted and come
    // back unchanged.
    const Case cases[] = {
        {"http://127.0.0.1:5173/api/v.mp4?mp4_progress=" + id, id},
        {"http://127.0.0.1:5173/api/v.mp4?x=1&mp4_progress=" + id + "&mp4_progress=bad", id},
        {"http://127.0.0.1:5173/api/v.mp4?mp4_progress=3F2B8C1E-0D4A-4B6E-9C7F-2A1B3C4D5E6F",
         std::string("3F2B8C1E-0D4A-4B6E-9C7F-2A1B3C4D5E6F")},
        {"http://127.0.0.1:5173/api/v.mp4?mp4_progress=bad&mp4_progress=" + id, std::nullopt},
        {"http://127.0.0.1:5173/api/v.mp4?mp4_progress=not-a-uuid", std::nullopt},
        {"http://127.0.0.1:5173/api/v.mp4?mp4_progress", std::nullopt},
        {"http://127.0.0.1:5173/api/v.mp4?mp4_progress=", std::nullopt},
        {"http://127.0.0.1:5173/api/v.mp4", std::nullopt},
        {"http://127.0.0.1:5173/api/v.mp4?progress=" + id, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mp4ProgressMarker(url(c.address)), c.marker) << c.address;
}

TEST(DownloadMarkers, LyricsSourceOnlyForShareExportsThatAskForThem) {
    const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    const std::string base = "http://127.0.0.1:5173/api/share-exports/" + id;
    struct Case {
        std::string address;
        std::optional<std::string> source;
    };
    // Unlike the marker above, a later include_lyrics=1 counts even after include_lyrics=0, and
    // the identifier must be in lower case. The path has to match from start to end, so a prefix,
    // "files" or a further segment rules the address out.
    const Case cases[] = {
        {base + "/file?include_lyrics=1", base + "/lyrics"},
        {base + "/file?format=mp3&include_lyrics=0&include_lyrics=1", base + "/lyrics"},
        {base + "/file?include_lyrics=0", std::nullopt},
        {base + "/file?include_lyrics", std::nullopt},
        {base + "/file", std::nullopt},
        {base + "/file?", std::nullopt},
        {"http://127.0.0.1:5173/api/share-exports/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/file?include_lyrics=1", std::nullopt},
        {"http://127.0.0.1:5173/api/share-exports/0a1b2c3d/file?include_lyrics=1", std::nullopt},
        {base + "/files?include_lyrics=1", std::nullopt},
        {base + "/file/x?include_lyrics=1", std::nullopt},
        {"http://127.0.0.1:5173/prefix/api/share-exports/" + id + "/file?include_lyrics=1", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto source = shareExportLyricsSource(url(c.address));
        if (c.source) {
            ASSERT_TRUE(source) << c.address;
            EXPECT_EQ(source->text(), *c.source);
            // The lyrics address takes over the path with its last segment swapped, but none of
            // the export's query, such as format=mp3.
            EXPECT_FALSE(source->query());
        } else {
            EXPECT_FALSE(source) << c.address;
        }
    }
}

TEST(DownloadMarkers, EventScriptCarriesTheDetailAsJson) {
    const std::string script = mp4DownloadEventScript("ID", "downloading", 4096);
    const std::string prefix = "window.dispatchEvent(new CustomEvent('lirano:mp4-download',{detail:";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It must come before the next line: it guarantees enough characters for size() - 3 not to
    // wrap around.
    ASSERT_EQ(script.rfind(prefix, 0), 0u);
    ASSERT_EQ(script.substr(script.size() - 3), "}))");
    // Removing the prefix and the three closing characters leaves the detail object. It is parsed
    // instead of compared as text, so key order and spacing are free, while 4096 must still be a
    // number.
    const auto detail = parseJson(script.substr(prefix.size(), script.size() - prefix.size() - 3));
    ASSERT_TRUE(detail);
    EXPECT_EQ(*detail, (Json{{"id", "ID"}, {"state", "downloading"}, {"bytes", 4096}}));
}

}  // namespace
}  // namespace lirano
