#pragma once
// File panels: a folder chooser, a save panel and an open panel, as sheets on
// the main window. Completions run once on the main thread; nothing means the
// user cancelled (or the panel could not be shown). A save panel answers the
// name the user chose and whether they confirmed replacing the file that has
// it; a name the panel changed after the user confirmed it (an extension
// added) is never reported as confirmed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/UserFiles.h"

namespace lirano {

// One allowed file type: a MIME type, a file-name extension (without the dot), or both.
struct FileType {
    std::string mimeType;
    std::string extension;
    friend bool operator==(const FileType&, const FileType&) = default;
};

struct FolderPanelSpec {
    std::string title;
    std::string message;
    std::string prompt;  // the confirm button
    std::optional<std::filesystem::path> directory;  // where the panel opens
    bool canCreateDirectories = true;
};

struct SavePanelSpec {
    std::string title;
    std::string suggestedName;
    std::vector<FileType> allowedTypes;  // empty: any
    // Where the panel opens; without one, the last folder used for this kind
    // of file, else the user's music folder, else the home folder.
    std::optional<std::filesystem::path> directory;
};

struct OpenPanelSpec {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = false;
    std::vector<FileType> allowedTypes;  // empty: any
};

class Panels {
public:
    virtual ~Panels() = default;
    virtual void chooseFolder(FolderPanelSpec spec, std::function<void(std::optional<std::filesystem::path>)> completion) = 0;
    virtual void save(SavePanelSpec spec, std::function<void(std::optional<SaveDestination>)> completion) = 0;
    virtual void open(OpenPanelSpec spec, std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) = 0;
};

}  // namespace lirano
