/*
 * Checks what the POSIX system information derives from an executable path, the environment and a
 * bundle's Info.plist. Path, locale and language rules are tested through free functions with
 * tables of cases. The PosixSystemInfo tests pass in a lookup over a fixed map, so the variables
 * of the machine running them do not affect the result. The last two tests read real files, one
 * from a bundle laid out in a temporary folder and one from the built bundle.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/posix/PosixSystemInfo.h"
#include "support/Files.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

// The returned lookup owns its map, so it stays valid after the caller's temporary is gone. An
// absent name gives nullopt while a name set to "" gives an empty string, which lets the cases
// tell unset from empty.
EnvironmentLookup environmentOf(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end())
            return std::nullopt;
        return it->second;
    };
}

// A path ending in Contents/MacOS/program gives the folder three levels up:
// /Applications/X.app/Contents/MacOS/prog becomes /Applications/X.app. Any other layout falls back
// to the folder holding the executable, as with Contents/Helpers. The match is case-sensitive, so
// contents/macos takes the fallback too.
TEST(PosixSystemInfo, FindsTheBundleFromTheExecutablePath) {
    struct Case {
        fs::path executable;
        fs::path bundle;
    };
    const Case cases[] = {
        {"/opt/Lirano Music.app/Contents/MacOS/lirano-music", "/opt/Lirano Music.app"},
        {"/Applications/X.app/Contents/MacOS/prog", "/Applications/X.app"},
        {"/opt/.lirano-mac-update.1/Lirano Music.app/Contents/MacOS/lirano-music",
         "/opt/.lirano-mac-update.1/Lirano Music.app"},
        {"/usr/bin/lirano-music", "/usr/bin"},
        {"/opt/Lirano Music.app/Contents/Helpers/node", "/opt/Lirano Music.app/Contents/Helpers"},
        {"/opt/Lirano Music.app/contents/macos/lirano-music", "/opt/Lirano Music.app/contents/macos"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bundlePathForExecutable(c.executable), c.bundle) << c.executable;
}

// The codeset after "." and the modifier after "@" are dropped, the underscore becomes a hyphen
// and letter case is normalised: EN_gb gives en-GB. C and POSIX name no language, and malformed
// names such as "en_" or "../etc" give nothing rather than a partial tag.
TEST(PosixSystemInfo, LocaleNamesBecomeLanguageTags) {
    struct Case {
        const char* name;
        std::optional<std::string> tag;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", "zh-CN"},
        {"zh_TW", "zh-TW"},
        {"en_US.ISO-8859-1", "en-US"},
        {"de_DE@euro", "de-DE"},
        {"sr_RS.UTF-8@latin", "sr-RS"},
        {"fr", "fr"},
        {"EN_gb", "en-GB"},
        {"zh-Hant-HK", "zh-Hant-HK"},
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"en__US", std::nullopt},
        {"en_", std::nullopt},
        {"1a_US", std::nullopt},
        {"en US", std::nullopt},
        {"../etc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(languageTagFromLocaleName(c.name), c.tag) << c.name;
}

// The locale comes from the first non-empty variable of LC_ALL, LC_MESSAGES and LANG. The entries
// of LANGUAGE go before it. In the last case "C:fr::POSIX" splits into C, fr, an empty entry and
// POSIX, of which just fr survives, and LANG=C.UTF-8 adds nothing. Duplicates are judged by the
// finished tag, so zh_CN and zh_CN.UTF-8 count as one.
TEST(PosixSystemInfo, PreferredLanguagesFollowTheLocaleVariables) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::vector<std::string> languages;
    };
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"LANG only", {{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
        {"LC_MESSAGES over LANG", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr-FR"}},
        {"LC_ALL over both", {{"LANG", "en_US"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "ja_JP.UTF-8"}}, {"ja-JP"}},
        {"empty LC_ALL is unset", {{"LANG", "en_US"}, {"LC_ALL", ""}}, {"en-US"}},
        {"LANGUAGE list first, then the locale", {{"LANGUAGE", "fr:de_DE"}, {"LANG", "zh_CN.UTF-8"}}, {"fr", "de-DE", "zh-CN"}},
        {"duplicates dropped", {{"LANGUAGE", "zh_CN:zh_CN.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
        {"C and POSIX dropped", {{"LANGUAGE", "C:fr::POSIX"}, {"LANG", "C.UTF-8"}}, {"fr"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredLanguagesFromEnvironment(environmentOf(c.variables)), c.languages) << c.name;
}

// Each place has a variable that is used as given and a fallback when it is missing: folders under
// HOME for data and cache, /tmp for temporary files.
TEST(PosixSystemInfo, UserPlacesFollowTheXdgVariables) {
    PosixSystemInfo plain(std::nullopt, environmentOf({{"HOME", "/home/ana"}}));
    EXPECT_EQ(plain.applicationSupportDirectories(), std::vector<fs::path>{"/home/ana/.local/share"});
    EXPECT_EQ(plain.userCacheDirectory(), fs::path("/home/ana/.cache"));
    EXPECT_EQ(plain.temporaryDirectory(), fs::path("/tmp"));
    EXPECT_EQ(plain.homeDirectory(), fs::path("/home/ana"));
    // No executable path was given, so there is nothing to derive a bundle or its resources from.
    EXPECT_FALSE(plain.bundlePath());
    EXPECT_FALSE(plain.resourcesPath());

    PosixSystemInfo xdg(std::nullopt, environmentOf({{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/data/ana"},
                                                     {"XDG_CACHE_HOME", "/cache/ana"}, {"TMPDIR", "/scratch"}}));
    EXPECT_EQ(xdg.applicationSupportDirectories(), std::vector<fs::path>{"/data/ana"});
    EXPECT_EQ(xdg.userCacheDirectory(), fs::path("/cache/ana"));
    EXPECT_EQ(xdg.temporaryDirectory(), fs::path("/scratch"));

    // Relative XDG values are invalid and ignored.
    PosixSystemInfo relative(std::nullopt, environmentOf({{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "data"},
                                                          {"XDG_CACHE_HOME", ""}}));
    EXPECT_EQ(relative.applicationSupportDirectories(), std::vector<fs::path>{"/home/ana/.local/share"});
    // The cache variable is set but empty here, and it falls back just like the relative data
    // path.
    EXPECT_EQ(relative.userCacheDirectory(), fs::path("/home/ana/.cache"));
}

TEST(PosixSystemInfo, ReadsTheBundlesInfoPlist) {
    auto created = createPrivateWorkFolder(temporaryDirectory(), "system-info-test");
    ASSERT_TRUE(created);
    const fs::path bundle = *created / "Lirano Music.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    // The list mixes in a non-ASCII string and an integer, to show that UTF-8 text survives the
    // reading and that a value of another type is treated as absent.
    ASSERT_TRUE(writePrivateFile(bundle / "Contents" / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>pro.tamsel.lirano.music</string>
	<key>CFBundleShortVersionString</key>
	<string>1.4.2</string>
	<key>LiranoProductDisplayName</key>
	<string>Lirano Music 音乐</string>
	<key>LSMinimumSystemVersion</key>
	<integer>13</integer>
</dict>
</plist>
)"));
    PosixSystemInfo info(bundle / "Contents" / "MacOS" / "lirano-music", environmentOf({}));
    EXPECT_EQ(info.bundlePath(), bundle);
    EXPECT_FALSE(info.resourcesPath()) << "no Resources folder yet";
    EXPECT_EQ(info.bundleIdentifier(), "pro.tamsel.lirano.music");
    EXPECT_EQ(info.infoValue("CFBundleShortVersionString"), "1.4.2");
    EXPECT_EQ(info.infoValue("LiranoProductDisplayName"), "Lirano Music 音乐");
    EXPECT_FALSE(info.infoValue("LSMinimumSystemVersion")) << "only string values count";
    EXPECT_FALSE(info.infoValue("CFBundleName"));

    fs::create_directories(bundle / "Contents" / "Resources");
    // The same object now finds the folder it reported missing above, so the path has to be looked
    // up at each call and not fixed at construction.
    EXPECT_EQ(info.resourcesPath(), bundle / "Contents" / "Resources");

    // A file that does not parse must leave the values absent, without an exception or a failed
    // construction.
    ASSERT_TRUE(writePrivateFile(bundle / "Contents" / "Info.plist", "not a property list"));
    PosixSystemInfo broken(bundle / "Contents" / "MacOS" / "lirano-music", environmentOf({}));
    EXPECT_FALSE(broken.bundleIdentifier());
    removeQuietly(*created);
}

TEST(PosixSystemInfo, TheBuiltBundleDescribesItself) {
    const char* bundleDir = std::getenv("LIRANO_BUNDLE_DIR");
    // The test needs LIRANO_BUNDLE_DIR from whoever runs it. A fatal check is required, as
    // building a path from a null pointer is undefined.
    ASSERT_NE(bundleDir, nullptr);
    PosixSystemInfo info(fs::path(bundleDir) / "Contents" / "MacOS" / "lirano-music", environmentOf({}));
    EXPECT_EQ(info.bundleIdentifier(), LIRANO_BUNDLE_IDENTIFIER);
    EXPECT_TRUE(info.infoValue("CFBundleShortVersionString"));
    EXPECT_EQ(info.infoValue("LiranoProductDisplayName"), "Lirano Music");
    EXPECT_TRUE(info.resourcesPath());
}

}  // namespace
}  // namespace lirano
