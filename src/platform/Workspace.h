#pragma once
// The desktop around the application: opening addresses and applications,
// the file manager, the Trash, and the motion setting.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/Result.h"

namespace lirano {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens an https or mailto address in the desktop's browser or mail program.
    virtual void openUrl(const std::string& url) = 0;
    // Opens another copy of the application (a bundle path), handing it `arguments`.
    virtual Status openApplication(const std::filesystem::path& bundle, const std::vector<std::string>& arguments) = 0;
    virtual void revealInFileManager(const std::vector<std::filesystem::path>& items) = 0;
    // Moves an item to the user's Trash; the item's new place on success.
    virtual Result<std::filesystem::path> trash(const std::filesystem::path& item) = 0;
    virtual bool reduceMotion() const = 0;
    // Brings the application to the front.
    virtual void activate() = 0;
    virtual bool applicationActive() const = 0;
    // Ends the platform event loop; the shell calls it once termination is granted.
    virtual void terminate() = 0;
};

}  // namespace lirano
