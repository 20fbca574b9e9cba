#pragma once
// Dialogs a test answers instead of a person. Only a test build has an
// implementation (hooks/ScriptedDialogs.h, behind LIRANO_TEST_HOOKS); when
// one is installed, every alert, panel, share picker and about panel is
// handed to it and nothing is shown, and each installed menu bar is reported.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/UserInterface.h"

namespace lirano::gtk {

class DialogAutomation {
public:
    virtual ~DialogAutomation() = default;
    // Each answers on the main loop later, as the dialog itself would.
    virtual void alert(const AlertSpec& spec, std::function<void(AlertResponse)> completion) = 0;
    virtual void chooseFolder(const FolderPanelSpec& spec,
                              std::function<void(std::optional<std::filesystem::path>)> completion) = 0;
    // `folder` is where the panel opens.
    virtual void save(const SavePanelSpec& spec, const std::filesystem::path& folder,
                      std::function<void(std::optional<SaveDestination>)> completion) = 0;
    virtual void open(const OpenPanelSpec& spec,
                      std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) = 0;
    // The share picker; `reveal` shows the files, when that is the answer.
    virtual void share(const std::vector<std::filesystem::path>& items, std::function<void()> reveal) = 0;
    virtual void about(const AboutPanelOptions& options) = 0;
    virtual void menusInstalled(const MenuModel& model) = 0;
};

}  // namespace lirano::gtk
