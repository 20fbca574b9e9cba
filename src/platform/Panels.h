#pragma once
// File panels: a folder chooser, a save panel and an open panel, as sheets on
// the main window. Completions run once on the main thread; nothing means the
// user cancelled (or the panel could not be shown).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    virtual void save(SavePanelSpec spec, std::function<void(std::optional<std::filesystem::path>)> completion) = 0;
    virtual void open(OpenPanelSpec spec, std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) = 0;
};

}  // namespace lirano
