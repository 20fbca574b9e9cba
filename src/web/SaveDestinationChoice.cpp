// The save panel of exports and downloads, with the question a panel cannot
// ask itself: when it added an extension after the user confirmed a name,
// the file that now has the final name was never offered for replacing.
#include <sys/stat.h>

#include "app/MusicApplication.h"
#include "platform/UserInterface.h"

namespace lirano {
namespace {

bool somethingAt(const std::filesystem::path& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

std::string withName(std::string text, const std::string& name) {
    const std::string placeholder = "{name}";
    if (const auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), name);
    return text;
}

}  // namespace

void MusicApplication::askSaveDestination(SavePanelSpec spec,
                                          std::function<void(std::optional<SaveDestination>)> completion) {
    // Main thread: the user answered the panel.
    // A vanished application's panel answer goes back as it is: the callers
    // tell that case apart themselves.
    auto asAnswered = [completion](std::optional<SaveDestination> answer) { completion(std::move(answer)); };
    platform().ui->panels().save(std::move(spec), weakly(weak_from_this(), [completion](MusicApplication& app,
                                                                                         std::optional<SaveDestination> answer) mutable {
        if (!answer || answer->replace == ReplaceExisting::Confirmed || !somethingAt(answer->path) ||
            !app.platform().ui) {
            completion(std::move(answer));
            return;
        }
        const auto& copy = app.interfaceCopy;
        AlertSpec question;
        question.messageText = withName(copy.text("replaceExisting", "“{name}”已存在。要替换它吗？"),
                                        answer->path.filename().string());
        question.informativeText = copy.text("replaceExistingHelp", "替换后，原文件的内容将被新文件覆盖。");
        // Cancel first: it is the default, so a hurried Return keeps the file.
        question.buttons = {copy.text("cancel", "取消"), copy.text("replace", "替换")};
        question.sheetWindow = app.window.get();
        // Main thread: the user answered the question.
        app.platform().ui->alerts().show(std::move(question), [destination = answer->path,
                                                                completion = std::move(completion)](AlertResponse response) {
            if (response.buttonIndex() == 1)
                completion(SaveDestination{destination, ReplaceExisting::Confirmed});
            else
                completion(std::nullopt);
        });
    }, asAnswered));
}

}  // namespace lirano
