#pragma once
// Folder, save and open panels as GtkFileChooserNative, which goes through
// the desktop portal when there is one and falls back to GTK's own chooser.
// The native chooser shows no message line, so a folder panel's message is
// only logged; a save panel's allowed types become its filter, and the
// chosen name gets the first allowed extension when it has none of them.
// The chooser asks before accepting the name of an existing file; a name
// that got its extension only afterwards was never asked about and is
// answered unconfirmed. Save panels open where SaveFolders says.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "SaveFolders.h"
#include "platform/Panels.h"

namespace lirano::gtk {

class DialogAutomation;

class GtkPanels final : public Panels {
public:
    GtkPanels(std::function<GtkWindow*()> mainWindow, DialogAutomation* automation);
    void chooseFolder(FolderPanelSpec spec,
                      std::function<void(std::optional<std::filesystem::path>)> completion) override;
    void save(SavePanelSpec spec, std::function<void(std::optional<SaveDestination>)> completion) override;
    void open(OpenPanelSpec spec,
              std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) override;

    // A chosen save name with the allowed extension enforced.
    static std::filesystem::path withAllowedExtension(const std::filesystem::path& chosen,
                                                      const std::vector<FileType>& allowed);
    // The answer for a name the chooser accepted: confirmed for replacing
    // only when a file has exactly that name (the chooser asked about it).
    static SaveDestination destinationFor(const std::filesystem::path& accepted, const std::vector<FileType>& allowed);

private:
    using Files = std::optional<std::vector<std::filesystem::path>>;
    void run(GtkFileChooserNative* chooser, std::function<void(Files)> completion);
    void chooseFolderWithMessage(const FolderPanelSpec& spec,
                                 std::function<void(std::optional<std::filesystem::path>)> completion);

    std::function<GtkWindow*()> mainWindow_;
    DialogAutomation* automation_;
    std::shared_ptr<SaveFolders> folders_;
};

}  // namespace lirano::gtk
