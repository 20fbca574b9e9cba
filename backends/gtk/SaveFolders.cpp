/*
 * Chooses a save panel's starting folder from a chain of candidates, each tested on disk when the
 * panel asks. kindOf turns a panel's spec into a key, remember files a saved file's folder under
 * it, and openingFolder looks it up again, so both must be given the same key. The remembered
 * folders live only in this object.
 */
#include "SaveFolders.h"
#include "support/AsciiCase.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace lirano::gtk {

namespace fs = std::filesystem;

namespace {

// A relative path would depend on the working directory, so it is refused. With the error code, a
// missing or unreadable path counts as no folder instead of throwing.
bool isFolder(const std::optional<fs::path>& path) {
    std::error_code ec;
    return path && path->is_absolute() && fs::is_directory(*path, ec);
}

}  // namespace

SaveFolders::SaveFolders(Lookup musicFolder, Lookup homeFolder)
    : musicFolder_(std::move(musicFolder)), homeFolder_(std::move(homeFolder)) {}

SaveFolders SaveFolders::forThisUser() {
    return SaveFolders(
        []() -> std::optional<fs::path> {
            const char* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
            return music ? std::optional<fs::path>(music) : std::nullopt;
        },
        []() -> std::optional<fs::path> {
            const char* home = g_get_home_dir();
            return home ? std::optional<fs::path>(home) : std::nullopt;
        });
}

std::string SaveFolders::kindOf(const SavePanelSpec& spec) {
    for (const auto& type : spec.allowedTypes)
        if (!type.extension.empty())
            return asciiLower(type.extension);
    const std::string extension = fs::path(spec.suggestedName).extension().string();
    // The extension comes with its dot: "Song.WAV" gives "wav", while "Song" and "Song." both give
    // the empty kind, which is a key like any other.
    return extension.size() > 1 ? asciiLower(extension.substr(1)) : std::string();
}

fs::path SaveFolders::openingFolder(const std::string& kind, const std::optional<fs::path>& asked) const {
    if (isFolder(asked))
        return *asked;
    // A remembered folder that has since gone is passed over but stays in the map, so it is used
    // again if it comes back.
    if (const auto last = last_.find(kind); last != last_.end() && isFolder(last->second))
        return last->second;
    if (auto music = musicFolder_(); isFolder(music))
        return *music;
    if (auto home = homeFolder_(); isFolder(home))
        return *home;
    return fs::path("/");
}

void SaveFolders::remember(const std::string& kind, const fs::path& file) {
    if (file.is_absolute() && file.has_parent_path())
        last_[kind] = file.parent_path();
}

}  // namespace lirano::gtk
