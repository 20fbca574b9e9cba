#pragma once
// Where a save panel opens, as the platform's own save panel would choose:
// the folder the user last saved this kind of file in during this run, else
// the user's music folder, else the home folder; never the process's
// working directory, which is whatever the program was started from.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/Panels.h"

namespace lirano::gtk {

class SaveFolders {
public:
    using Lookup = std::function<std::optional<std::filesystem::path>()>;
    SaveFolders(Lookup musicFolder, Lookup homeFolder);
    // The user's places as GLib knows them (XDG user-dirs and $HOME).
    static SaveFolders forThisUser();

    // A kind of file: the first allowed extension, else the suggested name's, in lower case.
    static std::string kindOf(const SavePanelSpec& spec);
    // The folder a panel for this kind opens in; `asked` (the caller's
    // choice) wins when it is a folder.
    std::filesystem::path openingFolder(const std::string& kind, const std::optional<std::filesystem::path>& asked) const;
    // The user saved `file`; its folder is where this kind opens next.
    void remember(const std::string& kind, const std::filesystem::path& file);

private:
    Lookup musicFolder_;
    Lookup homeFolder_;
    std::map<std::string, std::filesystem::path> last_;
};

}  // namespace lirano::gtk
