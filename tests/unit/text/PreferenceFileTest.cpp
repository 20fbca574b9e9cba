/*
 * Tests how the saved interface language is read from disk. The first tests call the static
 * functions for a single guarded JSON file and for the path of the selection file. The SavedLocale
 * fixture then runs the whole chain: desktop.json in the resources folder decides whose
 * installation record is read, the record names a root, and the selection below that root holds
 * the locale. A refused record or selection gives no locale, while a refused desktop.json leaves
 * the user's own folder in use.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "FakeServices.h"
#include "FileModesBindRoot.h"
#include "support/Files.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;
using testing::FakeSystemInfo;

// `json` followed by spaces up to exactly `size` bytes (still one JSON value).
std::string padded(const std::string& json, std::size_t size) {
    // size must not be below the length of json, because the unsigned difference would wrap to a
    // huge count. An object of 36 bytes padded to 8191 gets 8155 spaces.
    EXPECT_LE(json.size(), size);
    return json + std::string(size - json.size(), ' ');
}

// Owns a folder on disk for the life of the object. It must not be copied, since the destructor of
// each copy would remove the same folder.
class TemporaryFolder {
public:
    // ASSERT_TRUE contains a return statement that does not compile in a constructor, hence
    // EXPECT_TRUE and an empty path on failure.
    TemporaryFolder() {
        auto created = createPrivateWorkFolder(temporaryDirectory(), "preference-test");
        EXPECT_TRUE(created);
        path = created ? *created : fs::path();
    }
    ~TemporaryFolder() { removeQuietly(path); }
    fs::path path;
};

void write(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(writePrivateFile(file, contents)) << file;
}

TEST(PreferenceFile, ReadsOnlyGuardedObjectsWithTheExactSchema) {
    const std::string good = R"({"schema":"music.test/v1","value":7})";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::size_t limit;
        bool accepted;
    };
    // The limit itself is already too much: 8191 bytes pass and 8192 do not, and a limit of 0
    // leaves no size that passes. Links, folders and pipes are refused for the kind of file they
    // are. The pipe has no writer, so a plain blocking open for reading would hang the test
    // instead of failing it. The JSON rows demand one object with nothing but white space after it
    // and an exactly equal schema string.
    const Case cases[] = {
        {"valid object", [&](const fs::path& p) { write(p, good); }, 8192, true},
        {"one byte below the limit", [&](const fs::path& p) { write(p, padded(good, 8191)); }, 8192, true},
        {"exactly the limit", [&](const fs::path& p) { write(p, padded(good, 8192)); }, 8192, false},
        {"above the limit", [&](const fs::path& p) { write(p, padded(good, 9000)); }, 8192, false},
        {"a zero limit refuses everything", [&](const fs::path& p) { write(p, good); }, 0, false},
        {"empty file", [&](const fs::path& p) { write(p, ""); }, 8192, false},
        {"missing file", [](const fs::path&) {}, 8192, false},
        {"symbolic link to a valid file",
         [&](const fs::path& p) {
             // The target holds the accepted object, so the refusal can come only from the link.
             write(p.string() + ".target", good);
             fs::create_symlink(p.string() + ".target", p);
         },
         8192, false},
        {"dangling symbolic link", [](const fs::path& p) { fs::create_symlink(p.string() + ".nowhere", p); }, 8192, false},
        {"folder", [](const fs::path& p) { fs::create_directories(p); }, 8192, false},
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 8192, false},
        {"not JSON", [](const fs::path& p) { write(p, "schema=music.test/v1"); }, 8192, false},
        {"truncated JSON", [](const fs::path& p) { write(p, R"({"schema":"music.test/v1")"); }, 8192, false},
        {"text after the object", [&](const fs::path& p) { write(p, good + " {}"); }, 8192, false},
        {"array at the top", [](const fs::path& p) { write(p, R"([{"schema":"music.test/v1"}])"); }, 8192, false},
        {"bare string at the top", [](const fs::path& p) { write(p, R"("music.test/v1")"); }, 8192, false},
        {"bare number at the top", [](const fs::path& p) { write(p, "7"); }, 8192, false},
        {"invalid UTF-8 in a string", [](const fs::path& p) { write(p, "{\"schema\":\"music.test/v1\",\"x\":\"\xFF\"}"); }, 8192, false},
        {"schema in another case", [](const fs::path& p) { write(p, R"({"schema":"Music.Test/v1"})"); }, 8192, false},
        {"schema with a trailing blank", [](const fs::path& p) { write(p, R"({"schema":"music.test/v1 "})"); }, 8192, false},
        {"schema of another version", [](const fs::path& p) { write(p, R"({"schema":"music.test/v2"})"); }, 8192, false},
        {"schema not a string", [](const fs::path& p) { write(p, R"({"schema":["music.test/v1"]})"); }, 8192, false},
        {"no schema", [](const fs::path& p) { write(p, R"({"value":7})"); }, 8192, false},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh folder, because the cases leave a file, a link, a folder or a
        // pipe under the same name.
        TemporaryFolder folder;
        const fs::path file = folder.path / "preference.json";
        c.make(file);
        const auto result = NativeInterfaceCopy::preference(file, "music.test/v1", c.limit);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        if (result && c.accepted) {
            EXPECT_EQ((*result)["schema"], "music.test/v1") << c.name;
        }
    }
}

TEST(PreferenceFile, UnreadableFileYieldsNothing) {
    TemporaryFolder folder;
    const fs::path file = folder.path / "preference.json";
    write(file, R"({"schema":"music.test/v1"})");
    ASSERT_TRUE(NativeInterfaceCopy::preference(file, "music.test/v1", 8192)) << "readable, the file is accepted";
    ::chmod(file.c_str(), 0);
    // Root can normally read a file of mode 0, which would rob the last expectation of its
    // meaning. So readWholeFile must fail first, while modesHold is in scope, to show that the
    // mode really closes the file to this process.
    testing::FileModesBindRoot modesHold;
    ASSERT_FALSE(readWholeFile(file)) << "the fixture is readable after all";
    EXPECT_FALSE(NativeInterfaceCopy::preference(file, "music.test/v1", 8192));
}

TEST(PreferenceFile, LanguageSelectionNeedsAnAbsoluteRoot) {
    EXPECT_EQ(NativeInterfaceCopy::languageSelectionPath("/"), fs::path("/data/runtime/language-packs/selection.json"));
    EXPECT_EQ(NativeInterfaceCopy::languageSelectionPath("/srv/lirano/"),
              fs::path("/srv/lirano/data/runtime/language-packs/selection.json"));
    // These three are relative, the empty root included, and give no path at all instead of one
    // below the current folder.
    EXPECT_FALSE(NativeInterfaceCopy::languageSelectionPath("srv/lirano"));
    EXPECT_FALSE(NativeInterfaceCopy::languageSelectionPath("./srv"));
    EXPECT_FALSE(NativeInterfaceCopy::languageSelectionPath(""));
}

// The saved language: a normal installation whose selection says "en", and
// an acceptance installation whose selection says "fr", so each case shows
// which folder the lookup went to.
class SavedLocale : public ::testing::Test {
protected:
    void SetUp() override { reset(); }

    // A fresh home and installation, as every case expects them.
    void reset() {
        // Starting from an empty folder clears away the links, oversized files and missing records
        // of an earlier case. The path stays the same, so TemporaryFolder still removes it at the
        // end.
        removeQuietly(folder.path);
        fs::create_directories(folder.path);
        home = folder.path / "home";
        resources = folder.path / "Resources";
        fs::create_directories(resources);
        // The fake system is set again as well, because a case may have changed it: one clears
        // supportDirectories.
        system.home = home;
        system.resources = resources;
        system.supportDirectories = {home / ".local" / "share"};
        normalRecord = system.supportDirectories.front() / "Lirano Music Overseas Desktop" / "installation.json";
        // The folder name qa-run-7 is the id that a shell profile must carry to reach this record.
        acceptanceRecord = home / ".lirano-installer-acceptance" / "qa-run-7" / "profile" / "Library" /
                           "Application Support" / "Lirano Music Overseas Desktop" / "installation.json";
        writeRecord(normalRecord, folder.path / "normal", "en");
        writeRecord(acceptanceRecord, folder.path / "acceptance", "fr");
    }

    // The root goes into the JSON as it is, so it must hold no quote or backslash. The first raw
    // string ends with the opening quote of the value, and the last one supplies the closing quote
    // and brace.
    static std::string record(const fs::path& root) {
        return R"({"schema":"music.desktop-installation/v1","root":")" + root.string() + R"("})";
    }
    static std::string selection(const std::string& locale) {
        return R"({"schema":"music.language-selection/v1","interface_locale":")" + locale + R"("})";
    }
    void writeRecord(const fs::path& file, const fs::path& root, const std::string& locale) {
        write(file, record(root));
        write(root / "data/runtime/language-packs/selection.json", selection(locale));
    }
    void writeShellProfile(const std::string& contents) { write(resources / "desktop.json", contents); }
    // members is the inside of the object without its braces, such as "id":"qa-run-7".
    static std::string acceptanceProfile(const std::string& members) {
        return R"({"schema":"music.desktop-shell/v1","acceptance_profile":{)" + members + "}}";
    }

    // A new NativeInterfaceCopy is constructed on every call, so nothing kept by an earlier object
    // can hide a change to the files or the fake system.
    std::optional<std::string> lookup() const { return NativeInterfaceCopy(system).savedLocale(); }

    TemporaryFolder folder;
    fs::path home;
    fs::path resources;
    fs::path normalRecord;
    fs::path acceptanceRecord;
    FakeSystemInfo system;
};

TEST_F(SavedLocale, FollowsTheInstallationRecordToTheSelection) {
    EXPECT_EQ(lookup(), "en");
}

TEST_F(SavedLocale, EachRefusedFileEndsTheLookup) {
    const fs::path selectionFile = folder.path / "normal/data/runtime/language-packs/selection.json";
    struct Case {
        const char* name;
        std::function<void()> change;
        std::optional<std::string> expected;
    };
    // An empty expected value means no locale at all: neither a default nor the "fr" of the other
    // installation steps in. The stored locale is neither trimmed nor lowered, so " EN-gb " comes
    // back with both blanks; it is chooseLocale that later ignores a value without a column.
    const Case cases[] = {
        {"record one byte below its limit", [&] { write(normalRecord, padded(record(folder.path / "normal"), 8191)); }, "en"},
        {"record of exactly its limit", [&] { write(normalRecord, padded(record(folder.path / "normal"), 8192)); }, {}},
        {"record as a symbolic link to a valid record",
         [&] {
             fs::rename(normalRecord, folder.path / "record.json");
             fs::create_symlink(folder.path / "record.json", normalRecord);
         },
         {}},
        {"record schema in another case",
         [&] { write(normalRecord, R"({"schema":"music.Desktop-installation/v1","root":"/"})"); }, {}},
        {"relative root", [&] { write(normalRecord, R"({"schema":"music.desktop-installation/v1","root":"normal"})"); }, {}},
        {"root not a string", [&] { write(normalRecord, R"({"schema":"music.desktop-installation/v1","root":1})"); }, {}},
        {"no root", [&] { write(normalRecord, R"({"schema":"music.desktop-installation/v1"})"); }, {}},
        {"no record", [&] { fs::remove(normalRecord); }, {}},
        {"selection one byte below its limit", [&] { write(selectionFile, padded(selection("en"), 8191)); }, "en"},
        {"selection of exactly its limit", [&] { write(selectionFile, padded(selection("en"), 8192)); }, {}},
        {"selection with a wrong schema",
         [&] { write(selectionFile, R"({"schema":"music.language-selection/v2","interface_locale":"en"})"); }, {}},
        {"locale as a number",
         [&] { write(selectionFile, R"({"schema":"music.language-selection/v1","interface_locale":7})"); }, {}},
        {"locale missing", [&] { write(selectionFile, R"({"schema":"music.language-selection/v1"})"); }, {}},
        {"locale returned exactly as stored", [&] { write(selectionFile, selection(" EN-gb ")); }, " EN-gb "},
        {"no application support folder", [&] { system.supportDirectories.clear(); }, {}},
    };
    for (const auto& c : cases) {
        // The reset must come before the change, since each change assumes a whole and valid
        // installation.
        reset();
        c.change();
        EXPECT_EQ(lookup(), c.expected) << c.name;
    }
}

TEST_F(SavedLocale, AcceptanceProfileMovesTheLookupOnlyWhenItQualifies) {
    const std::string validId = R"("private_user_profile":true,"id":"qa-run-7")";
    struct Case {
        const char* name;
        std::string profile;
        std::optional<std::string> expected;
    };
    // Only the first row and the one of 262143 bytes lead to "fr"; the other profiles are ignored
    // and the user's record gives "en". A wrongly accepted id would show: 41 letters name no
    // existing folder, so the result would be empty, not "en". In the raw string \n stays a JSON
    // escape, and the parser turns it into a real line feed. The limit, 256 * 1024 = 262144 bytes,
    // is again the first size refused.
    const Case cases[] = {
        {"private profile with a valid id", acceptanceProfile(validId), "fr"},
        {"upper-case id", acceptanceProfile(R"("private_user_profile":true,"id":"QA-RUN-7")"), "en"},
        {"empty id", acceptanceProfile(R"("private_user_profile":true,"id":"")"), "en"},
        {"41-character id", acceptanceProfile(R"("private_user_profile":true,"id":")" + std::string(41, 'a') + "\""), "en"},
        {"id with a slash", acceptanceProfile(R"("private_user_profile":true,"id":"qa/../qa-run-7")"), "en"},
        {"id with a trailing line feed", acceptanceProfile(R"("private_user_profile":true,"id":"qa-run-7\n")"), "en"},
        {"id not a string", acceptanceProfile(R"("private_user_profile":true,"id":7)"), "en"},
        {"private_user_profile false", acceptanceProfile(R"("private_user_profile":false,"id":"qa-run-7")"), "en"},
        {"private_user_profile absent", acceptanceProfile(R"("id":"qa-run-7")"), "en"},
        {"private_user_profile as text", acceptanceProfile(R"("private_user_profile":"true","id":"qa-run-7")"), "en"},
        {"acceptance_profile not an object",
         R"({"schema":"music.desktop-shell/v1","acceptance_profile":["qa-run-7"]})", "en"},
        {"wrong shell profile schema",
         R"({"schema":"music.desktop-shell/v2","acceptance_profile":{)" + validId + "}}", "en"},
        {"shell profile one byte below its limit", padded(acceptanceProfile(validId), 262143), "fr"},
        {"shell profile of exactly its limit", padded(acceptanceProfile(validId), 262144), "en"},
        {"shell profile not JSON", "{", "en"},
    };
    // No reset is needed: each round writes desktop.json anew and leaves both installations as
    // they are.
    for (const auto& c : cases) {
        writeShellProfile(c.profile);
        EXPECT_EQ(lookup(), c.expected) << c.name;
    }
}

TEST_F(SavedLocale, QualifyingAcceptanceProfileNeverFallsBackToTheUsersFolder) {
    // qa-run-8 is a valid id, but no record was written for it. Falling back to the user's folder
    // would give "en".
    writeShellProfile(acceptanceProfile(R"("private_user_profile":true,"id":"qa-run-8")"));
    EXPECT_EQ(lookup(), std::nullopt);
    // Forty characters are the longest id: this one is accepted and finds no record, while the 41
    // in the test above are ignored and give "en".
    writeShellProfile(acceptanceProfile(R"("private_user_profile":true,"id":")" + std::string(40, '7') + "\""));
    EXPECT_EQ(lookup(), std::nullopt) << "a 40-character id qualifies";
}

TEST_F(SavedLocale, NoResourcesFolderKeepsTheUsersFolder) {
    writeShellProfile(acceptanceProfile(R"("private_user_profile":true,"id":"qa-run-7")"));
    // desktop.json stays on disk and would lead to "fr", but without a known resources folder it
    // is not consulted.
    system.resources.reset();
    EXPECT_EQ(lookup(), "en");
}

}  // namespace
}  // namespace lirano
