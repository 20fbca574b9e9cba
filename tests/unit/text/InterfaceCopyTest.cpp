/*
 * Checks how the interface language is chosen, how the brand takes the place of the product name,
 * and how texts are looked up and locales switched. The choice and the brand are tested as static
 * functions on hand-made input. The InterfaceCopy fixture drives a whole object: a test fills the
 * fake system, writes the table into a temporary Resources folder if it needs one, and then
 * constructs NativeInterfaceCopy from that system.
 */
#include <gtest/gtest.h>

#include "FakeServices.h"
#include "support/Files.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano {
namespace {

using testing::FakeSystemInfo;
using Table = NativeInterfaceCopy::Table;

// A table with the given columns, each holding one row "about".
Table tableWith(std::initializer_list<const char*> locales) {
    Table table;
    for (const char* locale : locales)
        table[locale]["about"] = locale;
    return table;
}

TEST(LanguageChoice, SavedChoiceThenSystemLanguagesThenEnglishThenChinese) {
    struct Case {
        const char* name;
        Table table;
        std::optional<std::string> saved;
        std::vector<std::string> languages;
        std::string expected;
    };
    // A saved value counts only if it equals a column exactly; after it the system languages are
    // tried one by one. With the columns fr and en and the languages ja-JP and fr-CA, the first
    // finds no ja column, so fr-CA is tried and gives fr before English gets a turn. Chinese tags
    // are sorted by script or region: zh-Hant-HK goes to zh-TW, bare zh to zh-CN.
    const Case cases[] = {
        {"traditional Chinese by script and region", tableWith({"zh-CN", "zh-TW", "en"}), {}, {"zh-Hant-HK"}, "zh-TW"},
        {"Taiwan region", tableWith({"zh-CN", "zh-TW"}), {}, {"zh-TW"}, "zh-TW"},
        {"Hong Kong region", tableWith({"zh-CN", "zh-TW"}), {}, {"zh-HK"}, "zh-TW"},
        {"simplified Chinese by script", tableWith({"zh-CN", "zh-TW", "en"}), {}, {"zh-Hans-CN"}, "zh-CN"},
        {"bare zh", tableWith({"zh-CN", "zh-TW"}), {}, {"zh"}, "zh-CN"},
        {"upper case entry is lowered first", tableWith({"zh-CN", "zh-TW"}), {}, {"ZH-HANT-TW"}, "zh-TW"},
        {"Tagalog maps to Filipino", tableWith({"fil", "en"}), {}, {"tl-PH"}, "fil"},
        {"old Indonesian code", tableWith({"id", "en"}), {}, {"in"}, "id"},
        {"bare language part of a region tag", tableWith({"ja", "en"}), {}, {"ja-JP"}, "ja"},
        {"leading dash skipped to the first piece", tableWith({"fr", "en"}), {}, {"-fr-FR"}, "fr"},
        {"a region column is never matched by its language", tableWith({"pt-BR", "zh-CN"}), {}, {"pt-BR"}, "zh-CN"},
        {"later system language matches", tableWith({"fr", "en"}), {}, {"ja-JP", "fr-CA"}, "fr"},
        {"neither system language, English exists", tableWith({"zh-CN", "en"}), {}, {"ja-JP", "de-DE"}, "en"},
        {"neither system language, no English", tableWith({"zh-CN", "zh-TW"}), {}, {"ja-JP", "de-DE"}, "zh-CN"},
        {"no system languages", tableWith({"en", "fr"}), {}, {}, "en"},
        {"saved choice wins over the system", tableWith({"zh-CN", "en"}), "en", {"zh-Hans-CN"}, "en"},
        {"saved choice missing from the table is ignored", tableWith({"zh-CN", "en"}), "fr", {"zh-Hans-CN"}, "zh-CN"},
        {"saved choice differing in case is ignored", tableWith({"zh-CN", "en"}), "EN", {"zh-Hans-CN"}, "zh-CN"},
        {"saved choice is not trimmed", tableWith({"zh-CN", "en"}), "en ", {"zh-Hans-CN"}, "zh-CN"},
        {"empty table stays Chinese on an English system", {}, "en", {"en-US"}, "zh-CN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeInterfaceCopy::chooseLocale(c.table, c.saved, c.languages), c.expected) << c.name;
}

TEST(LanguageChoice, BrandReplacesTheProductNameInOnePass) {
    struct Case {
        std::string text;
        std::string brand;
        std::string expected;
    };
    // Text that was just put in is not searched again. In the third row the brand itself holds the
    // product name twice, so a replacement that started over after each match would never end.
    // Here the two matches become four names. An empty brand removes the name alone and leaves the
    // blank behind it.
    const Case cases[] = {
        {"关于Lirano Music", "Lirano Music Pro", "关于Lirano Music Pro"},
        {"Lirano Music and Lirano Music", "X", "X and X"},
        {"Lirano MusicLirano Music", "Lirano Music Lirano Music", "Lirano Music Lirano MusicLirano Music Lirano Music"},
        {"lirano music stays", "X", "lirano music stays"},
        {"Lirano Musi", "X", "Lirano Musi"},
        {"", "X", ""},
        {"允许Lirano Music 使用麦克风", "", "允许 使用麦克风"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeInterfaceCopy::withBrand(c.text, c.brand), c.expected) << c.text;
}

class InterfaceCopy : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder. Nothing is created under home, which leaves no saved language unless a test writes
    // one.
    void SetUp() override {
        auto created = createPrivateWorkFolder(temporaryDirectory(), "text-test");
        ASSERT_TRUE(created);
        folder = *created;
        resources = folder / "Resources";
        std::filesystem::create_directories(resources);
        system.resources = resources;
        system.home = folder / "home";
        system.supportDirectories = {folder / "home" / ".local" / "share"};
    }
    void TearDown() override { removeQuietly(folder); }

    void writeTable(const std::string& contents) {
        ASSERT_TRUE(writePrivateFile(resources / "native-interface-languages.txt", contents));
    }

    std::filesystem::path folder;
    std::filesystem::path resources;
    FakeSystemInfo system;
};

TEST_F(InterfaceCopy, WithoutTableEveryTextIsItsChineseFallbackWithTheBrand) {
    system.languages = {"en-US"};
    system.info["LiranoProductDisplayName"] = "Lirano Music Pro";
    // Covers both ways to lack a table: no resources folder is known, or the folder exists but is
    // empty. The English system language changes nothing, since "en" can be chosen only as a
    // column.
    for (bool withResources : {false, true}) {
        system.resources = withResources ? std::optional(resources) : std::nullopt;
        NativeInterfaceCopy copy(system);
        EXPECT_EQ(copy.locale(), "zh-CN");
        EXPECT_TRUE(copy.translations().empty());
        EXPECT_EQ(copy.text("quit", "退出Lirano Music"), "退出Lirano Music Pro");
        EXPECT_FALSE(copy.setLocale("en"));
    }
}

TEST_F(InterfaceCopy, UnreadableTableIsNoTable) {
    system.languages = {"en-US"};
    // The byte FF can occur nowhere in UTF-8, and the second text holds only empty lines. Were the
    // first table accepted in spite of the bad byte, en-US would select its en column and the text
    // would not be the Chinese one.
    for (const std::string& contents : {std::string("key|zh-CN|en\nabout|关于|About\xFF"), std::string("\n\n")}) {
        writeTable(contents);
        NativeInterfaceCopy copy(system);
        EXPECT_EQ(copy.locale(), "zh-CN");
        EXPECT_EQ(copy.text("about", "关于"), "关于");
    }
}

TEST_F(InterfaceCopy, LooksUpTheCurrentLocaleWithTheBrandPutIn) {
    system.languages = {"en-US"};
    system.info["LiranoProductDisplayName"] = "Lirano Music Pro";
    // The quit row has three cells like the header, so it counts and stores an empty text for both
    // locales. That keeps a stored empty text apart from a missing key, which brings out the
    // fallback.
    writeTable("key|zh-CN|en\nabout|关于Lirano Music|About Lirano Music\nquit||\n");
    NativeInterfaceCopy copy(system);
    EXPECT_EQ(copy.locale(), "en");
    EXPECT_EQ(copy.brand(), "Lirano Music Pro");
    EXPECT_EQ(copy.text("about", "关于Lirano Music"), "About Lirano Music Pro");
    EXPECT_EQ(copy.text("quit", "退出Lirano Music"), "") << "an empty cell is shown as it is";
    EXPECT_EQ(copy.text("missing", "缺少Lirano Music"), "缺少Lirano Music Pro");

    ASSERT_TRUE(copy.setLocale("zh-CN"));
    EXPECT_EQ(copy.text("about", "?"), "关于Lirano Music Pro");
    EXPECT_EQ(copy.text("quit", "退出Lirano Music"), "");
}

TEST_F(InterfaceCopy, BrandFallsBackWhenTheInfoValueIsMissing) {
    system.info.erase("LiranoProductDisplayName");
    NativeInterfaceCopy copy(system);
    EXPECT_EQ(copy.brand(), "Liranomusic");
    EXPECT_EQ(copy.text("about", "关于Lirano Music"), "关于Liranomusic");
}

TEST_F(InterfaceCopy, SwitchesOnlyToAnotherLocaleOfTheTable) {
    system.languages = {"zh-Hans-CN"};
    writeTable("key|zh-CN|en|fr\nok|好|OK|D'accord\n");
    NativeInterfaceCopy copy(system);
    ASSERT_EQ(copy.locale(), "zh-CN");
    // False means that nothing was switched: "zh-CN" is already current, "de" has no column, and
    // "EN" differs from "en" in case.
    EXPECT_FALSE(copy.setLocale("zh-CN")) << "the current locale changes nothing";
    EXPECT_FALSE(copy.setLocale("de"));
    EXPECT_FALSE(copy.setLocale("EN"));
    EXPECT_EQ(copy.locale(), "zh-CN");
    EXPECT_TRUE(copy.setLocale("fr"));
    EXPECT_EQ(copy.text("ok", "好"), "D'accord");
}

TEST_F(InterfaceCopy, SavedLanguageWinsOverTheSystem) {
    system.languages = {"zh-Hans-CN"};
    writeTable("key|zh-CN|en\nok|好|OK\n");
    // The saved language is found in two hops: installation.json in the application support folder
    // names the root, and selection.json below that root names the locale.
    const auto root = folder / "root";
    const auto support = system.supportDirectories.front() / "Lirano Music Overseas Desktop";
    std::filesystem::create_directories(support);
    std::filesystem::create_directories(root / "data/runtime/language-packs");
    ASSERT_TRUE(writePrivateFile(support / "installation.json",
                                 R"({"schema":"music.desktop-installation/v1","root":")" + root.string() + R"("})"));
    ASSERT_TRUE(writePrivateFile(root / "data/runtime/language-packs/selection.json",
                                 R"({"schema":"music.language-selection/v1","interface_locale":"en"})"));
    NativeInterfaceCopy copy(system);
    EXPECT_EQ(copy.locale(), "en");
    EXPECT_EQ(copy.text("ok", "好"), "OK");
}

TEST(SystemLanguage, ChineseOnlyWhenTheFirstPreferredLanguageIsChinese) {
    struct Case {
        std::vector<std::string> languages;
        bool chinese;
    };
    // The comparison minds case: "ZH-CN" is refused here, although chooseLocale lowers an
    // upper-case tag before it compares. An empty list counts as not Chinese.
    const Case cases[] = {
        {{"zh-Hans-CN"}, true},
        {{"zh"}, true},
        {{"zh-TW", "en"}, true},
        {{"en-US", "zh-Hans-CN"}, false},
        {{"ZH-CN"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        FakeSystemInfo system;
        system.languages = c.languages;
        NativeInterfaceCopy copy(system);
        // front() on an empty vector is undefined, so the case without languages gets a label of
        // its own.
        EXPECT_EQ(copy.systemUsesChinese(), c.chinese) << (c.languages.empty() ? "none" : c.languages.front());
    }
}

}  // namespace
}  // namespace lirano
