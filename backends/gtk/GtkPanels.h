#pragma once
// Folder, save and open panels as GtkFileChooserNative, which goes through
// the desktop portal when there is one and falls back to GTK's own chooser.
// The native chooser shows no message line, so a folder panel's message is
// only logged; a save panel's allowed types become its filter, and the
// chosen name gets the first allowed extension when it has none of them.
#include <gtk/gtk.h>

#include <functional>

#include "platform/Panels.h"

namespace lirano::gtk {

class DialogAutomation;

class GtkPanels final : public Panels {
public:
    GtkPanels(std::function<GtkWindow*()> mainWindow, DialogAutomation* automation);
    void chooseFolder(FolderPanelSpec spec,
                      std::function<void(std::optional<std::filesystem::path>)> completion) override;
    void save(SavePanelSpec spec, std::function<void(std::optional<std::filesystem::path>)> completion) override;
    void open(OpenPanelSpec spec,
              std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) override;

    // A chosen save name with the allowed extension enforced.
    static std::filesystem::path withAllowedExtension(const std::filesystem::path& chosen,
                                                      const std::vector<FileType>& allowed);

private:
    using Files = std::optional<std::vector<std::filesystem::path>>;
    void run(GtkFileChooserNative* chooser, std::function<void(Files)> completion);

    std::function<GtkWindow*()> mainWindow_;
    DialogAutomation* automation_;
};

}  // namespace lirano::gtk
