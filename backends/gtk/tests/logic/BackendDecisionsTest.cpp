// Small decisions of the GTK backend, in tables: which scripted step answers
// a dialog, the enforced save extension and what the user confirmed, where a
// save panel opens, when a download is complete, the launch screen's
// animated values.
#include <gtest/gtest.h>

#include <numbers>

#include "ScriptedDialogs.h"
#include "GtkLaunchSurface.h"
#include "GtkPanels.h"
#include "GtkWebDownload.h"
#include "SaveFolders.h"

namespace lirano::gtk {
namespace {

TEST(ScriptedDialogsTest, TheFirstUnusedMatchingStepOfTheKindAnswers) {
    // Indexes count across all kinds: 0, 2 and 4 are alerts, 1 is the save step and 3 the folder
    // step. Step 4 has a number as its match, which makes it ineligible instead of matching
    // everything as step 2 does.
    const Json steps = Json::parse(R"([
        {"kind": "alert", "match": "退出", "button": 1},
        {"kind": "save", "directory": "/tmp/a"},
        {"kind": "alert", "button": 0},
        {"kind": "folder", "path": "/x", "repeat": true},
        {"kind": "alert", "match": 7}
    ])");
    // Both used and chosen hold indexes into the whole steps array, not positions among the steps
    // of one kind.
    struct Row {
        std::string kind;
        std::vector<std::string> texts;
        std::set<std::size_t> used;
        std::optional<std::size_t> chosen;
    } rows[] = {
        {"alert", {"正在退出", "有任务"}, {}, 0},
        {"alert", {"其他"}, {}, 2},              // the first does not match its texts
        {"alert", {"正在退出"}, {0}, 2},          // used steps are skipped
        {"alert", {"正在退出"}, {0, 2}, std::nullopt},  // a non-text match never matches
        {"save", {"Save file", "a.wav"}, {}, 1},
        {"folder", {}, {3}, 3},                  // a repeating step answers again
        {"open", {}, {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind + " " + (row.texts.empty() ? "" : row.texts[0]));
        EXPECT_EQ(ScriptedDialogs::choose(steps, row.used, row.kind, row.texts), row.chosen);
    }
    // A script whose top level is an object instead of an array offers no steps, so the answer is
    // empty and not an error.
    EXPECT_EQ(ScriptedDialogs::choose(Json::object(), {}, "alert", {}), std::nullopt);
}

// An allowed extension is recognised whatever its case and kept as typed. A different one is not
// replaced but extended, so song.mp3 becomes song.mp3.wav, and an empty list of types leaves the
// name alone.
TEST(SavePanelTest, TheChosenNameKeepsOrGetsAnAllowedExtension) {
    const std::vector<FileType> wav{{"audio/wav", "wav"}};
    struct Row {
        const char* chosen;
        std::vector<FileType> allowed;
        const char* saved;
    } rows[] = {
        {"/m/song.wav", wav, "/m/song.wav"},
        {"/m/song.WAV", wav, "/m/song.WAV"},
        {"/m/song", wav, "/m/song.wav"},
        {"/m/song.mp3", wav, "/m/song.mp3.wav"},
        {"/m/song", {{"audio/mpeg", ""}}, "/m/song"},  // a type without an extension enforces nothing
        {"/m/song.bin", {}, "/m/song.bin"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(GtkPanels::withAllowedExtension(row.chosen, row.allowed), std::filesystem::path(row.saved)) << row.chosen;
}

// The chooser asked about the name it returned; a name that got its
// extension afterwards was never asked about.
TEST(SavePanelTest, OnlyTheNameTheChooserAcceptedCountsAsConfirmed) {
    // g_dir_make_tmp returns an allocated string; the path takes its own copy, so the original can
    // be freed straight away.
    gchar* made = g_dir_make_tmp("lirano-panel-XXXXXX", nullptr);
    const std::filesystem::path folder = made;
    g_free(made);
    // Both names must exist for the second row to mean something: accepting Take leads to
    // Take.wav, which is on disk, and the result still has to be No because the question was about
    // the other file.
    for (const char* name : {"Take.wav", "Take"})
        g_file_set_contents((folder / name).c_str(), "x", 1, nullptr);
    const std::vector<FileType> wav{{"audio/wav", "wav"}};
    struct Row {
        const char* accepted;
        const char* saved;
        ReplaceExisting replace;
    } rows[] = {
        {"Take.wav", "Take.wav", ReplaceExisting::Confirmed},  // the chooser asked
        {"Take", "Take.wav", ReplaceExisting::No},             // "Take" was asked about, "Take.wav" never
        {"Other", "Other.wav", ReplaceExisting::No},           // nothing there
        {"New.wav", "New.wav", ReplaceExisting::No},
    };
    for (const auto& row : rows)
        EXPECT_EQ(GtkPanels::destinationFor(folder / row.accepted, wav), (SaveDestination{folder / row.saved, row.replace}))
            << row.accepted;
    std::filesystem::remove_all(folder);
}

// The order checked here is the caller's folder, the folder remembered for the kind, Music, home,
// and finally the root directory. A candidate that does not exist is passed over.
TEST(SaveFoldersTest, APanelOpensInTheLastFolderOfItsKindThenMusicThenHome) {
    gchar* made = g_dir_make_tmp("lirano-folders-XXXXXX", nullptr);
    const std::filesystem::path root = made;
    g_free(made);
    for (const char* name : {"Music", "home", "exports", "videos"})
        std::filesystem::create_directory(root / name);
    // The lambdas below capture these by reference, so the later assignments change what the same
    // SaveFolders object finds. It must therefore ask for both folders at each call instead of
    // keeping the first answer.
    std::optional<std::filesystem::path> music = root / "Music";
    std::optional<std::filesystem::path> home = root / "home";
    SaveFolders folders([&] { return music; }, [&] { return home; });

    SavePanelSpec wav{"t", "Take.wav", {{"audio/wav", "wav"}}, std::nullopt};
    SavePanelSpec mp4{"t", "clip", {{"video/mp4", "mp4"}}, std::nullopt};
    SavePanelSpec unknown{"t", "Work.AMSS", {}, std::nullopt};
    // The kind is the allowed type's extension; without types it is the suggested name's own
    // extension in lower case, so Work.AMSS gives amss.
    EXPECT_EQ(SaveFolders::kindOf(wav), "wav");
    EXPECT_EQ(SaveFolders::kindOf(mp4), "mp4");
    EXPECT_EQ(SaveFolders::kindOf(unknown), "amss");

    EXPECT_EQ(folders.openingFolder("wav", std::nullopt), root / "Music");
    // remember takes the path of the saved file and keeps its parent folder. The file itself need
    // not exist, as here.
    folders.remember("wav", root / "exports" / "Take.wav");
    folders.remember("mp4", root / "videos" / "clip.mp4");
    EXPECT_EQ(folders.openingFolder("wav", std::nullopt), root / "exports");
    EXPECT_EQ(folders.openingFolder("mp4", std::nullopt), root / "videos");
    // Folders are remembered per kind: nothing was saved as amss, so the wav and mp4 folders have
    // no influence on it.
    EXPECT_EQ(folders.openingFolder("amss", std::nullopt), root / "Music");
    EXPECT_EQ(folders.openingFolder("wav", root / "home"), root / "home") << "a folder the caller asks for wins";

    std::filesystem::remove_all(root / "exports");  // a remembered folder that is gone
    EXPECT_EQ(folders.openingFolder("wav", std::nullopt), root / "Music");
    music = root / "missing";
    EXPECT_EQ(folders.openingFolder("amss", std::nullopt), root / "home");
    music.reset();
    // With no Music folder and a relative home, both fallbacks are unusable, which leaves the root
    // directory as the last resort.
    home = std::filesystem::path("relative");  // never the working directory
    EXPECT_EQ(folders.openingFolder("amss", std::nullopt), std::filesystem::path("/"));
    std::filesystem::remove_all(root);
}

TEST(SaveFoldersTest, TheUsersMusicFolderComesFromTheirXdgPlaces) {
    gchar* made = g_dir_make_tmp("lirano-xdg-XXXXXX", nullptr);
    const std::filesystem::path root = made;
    g_free(made);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "Songs");
    // user-dirs.dirs uses shell-like assignments, and GLib accepts a quoted absolute path as the
    // value.
    const std::string dirs = "XDG_MUSIC_DIR=\"" + (root / "Songs").string() + "\"\n";
    g_file_set_contents((root / "config" / "user-dirs.dirs").c_str(), dirs.c_str(), -1, nullptr);
    const char* previous = g_getenv("XDG_CONFIG_HOME");
    // The value is copied before g_setenv, which may invalidate the pointer g_getenv returned.
    // Afterwards previous is only compared with null, to tell a variable that was unset from one
    // that was set.
    const std::string kept = previous ? previous : "";
    g_setenv("XDG_CONFIG_HOME", (root / "config").c_str(), TRUE);
    // GLib caches the special folders for the whole process, so without a reload the new
    // configuration could go unnoticed.
    g_reload_user_special_dirs_cache();
    EXPECT_EQ(SaveFolders::forThisUser().openingFolder("wav", std::nullopt), root / "Songs");
    if (previous)
        g_setenv("XDG_CONFIG_HOME", kept.c_str(), TRUE);
    else
        g_unsetenv("XDG_CONFIG_HOME");
    // A second reload, after the variable is restored, keeps the temporary Songs folder from
    // leaking into later tests.
    g_reload_user_special_dirs_cache();
    std::filesystem::remove_all(root);
}

TEST(DownloadEndTest, ABodyShortOfItsDeclaredLengthIsNotComplete) {
    // The arguments are the bytes received, the declared length (0 when there is none) and whether
    // a content coding was applied. With a coding the two numbers measure different things, so 90
    // of 100 still counts as complete.
    EXPECT_TRUE(GtkWebDownload::complete(100, 100, false));
    EXPECT_TRUE(GtkWebDownload::complete(5, 0, false));        // no declared length
    EXPECT_FALSE(GtkWebDownload::complete(1000, 100000, false));
    EXPECT_FALSE(GtkWebDownload::complete(0, 1, false));
    EXPECT_TRUE(GtkWebDownload::complete(90, 100, true));      // a content coding: the length is the coded one
}

TEST(DownloadEndTest, ADownloadWithoutASuggestionIsNamedFromItsAddress) {
    // A null url leaves the response without an address, which is the case the last row checks.
    const auto named = [](const char* url) {
        DownloadResponse response;
        if (url)
            response.url = Url::parse(url);
        return GtkWebDownload::suggestedName("", response);
    };
    // A suggestion that is not empty is used as it is, and the address is not needed.
    EXPECT_EQ(GtkWebDownload::suggestedName("song.mp3", {}), "song.mp3");
    EXPECT_EQ(named("blob:http://127.0.0.1:8123/1b4e28ba-2fa1-11d2-883f-0016d3cca427"), "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    // The name is the last path segment, percent-decoded and without the query.
    EXPECT_EQ(named("http://127.0.0.1:8123/api/file%20one.bin?x=1"), "file one.bin");
    EXPECT_EQ(named("http://127.0.0.1:8123/"), "Unknown");
    // Decoding comes before the check: %2F turns into a slash, which would otherwise put a
    // separator into the file name.
    EXPECT_EQ(named("http://127.0.0.1:8123/a/%2F"), "Unknown");  // no path separators in a name
    EXPECT_EQ(named(nullptr), "Unknown");
}

TEST(LaunchAnimationTest, ValuesRunFromStartToEndAndReverseWhenAsked) {
    const LaunchAnimation orbit{"orbit", "transform.rotation.z", 0, 2 * std::numbers::pi, 5, false};
    EXPECT_DOUBLE_EQ(GtkLaunchSurface::animatedValue(orbit, 0), 0);
    // Values are linear in time: 2.5 of 5 seconds is half way from 0 to 2π, so π. At 7.5 seconds
    // one whole cycle has passed, 2.5 seconds remain and the value is π again.
    EXPECT_NEAR(GtkLaunchSurface::animatedValue(orbit, 2.5), std::numbers::pi, 1e-9);
    EXPECT_NEAR(GtkLaunchSurface::animatedValue(orbit, 7.5), std::numbers::pi, 1e-9);  // repeats
    const LaunchAnimation wave{"wave", "transform.scale.y", 0.45, 1.1, 0.55, true};
    // Half of 0.55 seconds gives 0.45 + 0.65 × 0.5 = 0.775.
    EXPECT_NEAR(GtkLaunchSurface::animatedValue(wave, 0.275), 0.775, 1e-9);
    // The way back starts at 0.55 seconds. Another 0.11 is a fifth of the duration, so the value
    // has dropped by a fifth of the range, from 1.1 to 0.97.
    EXPECT_NEAR(GtkLaunchSurface::animatedValue(wave, 0.55 + 0.11), 1.1 - 0.65 * 0.2, 1e-9);  // on the way back
    const LaunchAnimation glide{"glide", "position.x", -50, 410, 1.8, false};
    // A negative start works the same way: -50 + 460 × 0.5 = 180.
    EXPECT_NEAR(GtkLaunchSurface::animatedValue(glide, 0.9), 180, 1e-9);
}

TEST(LaunchStyleTest, TheStylesheetCarriesTheLooksColoursAndSizes) {
    LaunchScreenLook look;
    look.panelBackground = {0.09, 0.07, 0.13, 0.85};
    look.panelCornerRadius = 30;
    look.panelBorderWidth = 1;
    look.titleStyle = {32, FontWeight::Bold, {0.97, 0.94, 1.0, 1}};
    const std::string sheet = GtkLaunchSurface::stylesheet(look);
    // Colour parts from 0 to 1 are scaled to 255 and rounded: 0.09 gives 22.95 and so 23, 0.07
    // gives 17.85 and so 18, 0.13 gives 33.15 and so 33. The alpha stays a fraction with three
    // decimals.
    EXPECT_NE(sheet.find("background-color: rgba(23,18,33,0.850)"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("border-radius: 30"), std::string::npos);
    EXPECT_NE(sheet.find(".lirano-launch-title { font-size: 32"), std::string::npos);
    EXPECT_NE(sheet.find("font-weight: 700; color: rgba(247,240,255,1.000)"), std::string::npos);
}

}  // namespace
}  // namespace lirano::gtk
