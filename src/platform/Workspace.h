#pragma once
// The desktop around the application: opening addresses and applications,
// the file manager, the Trash, and the motion setting.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Result.h"

namespace lirano {

// Another application running on the desktop, as the platform lists it.
struct RunningApplication {
    std::optional<std::filesystem::path> bundle;  // its bundle path, when it has one
    int processIdentifier = 0;
};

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
    // Whether the user may move the item at all: false for one that belongs
    // to the system (a folder the user cannot change, or another owner), which
    // only the system's package manager removes.
    virtual bool canMoveToTrash(const std::filesystem::path& item) const = 0;
    virtual bool reduceMotion() const = 0;
    // The running applications, in the platform's order.
    virtual std::vector<RunningApplication> runningApplications() const { return {}; }
    // Brings a running application to the front.
    virtual void activateApplication(const RunningApplication&) {}
    // Launches `bundle` as a new application instance. The completion (any
    // thread) receives the launched application's bundle path or the error.
    virtual void openApplicationInstance(const std::filesystem::path& bundle,
                                         std::function<void(Result<std::filesystem::path>)> completion) {
        completion(fail("LiranoWorkspace", 1, "opening applications is not supported"));
    }
    // Brings the application to the front.
    virtual void activate() = 0;
    virtual bool applicationActive() const = 0;
    // Ends the platform event loop; the shell calls it once termination is granted.
    virtual void terminate() = 0;
};

}  // namespace lirano
