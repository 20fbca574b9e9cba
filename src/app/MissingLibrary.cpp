// A system library the shell maps on its first use (the network or the
// digest library) is missing from this system. The parts that need it
// fail and say so through this one text; the window, the menus, quitting
// and everything kept on disk stay as they are.
#include "app/MusicApplication.h"
#include "platform/Alerts.h"
#include "platform/UserInterface.h"

namespace lirano {

// The missing library's one writer.
class LibraryWriter {
public:
    static LibraryState& of(MusicApplication& app) { return app.library.write({}); }
};

std::string MusicApplication::missingLibraryText() const {
    std::string text = interfaceCopy.text(
        "libraryMissing", "本机缺少Lirano Music所需的系统组件 {library}，需要它的功能暂时无法使用。作品和设置均已保留，请安装该组件后重新打开Lirano Music。");
    const std::string placeholder = "{library}";
    if (const auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), library->missingLibrary.value_or(""));
    return text;
}

void MusicApplication::libraryMissing(const std::string& library) {
    auto& state = LibraryWriter::of(*this);
    if (state.missingLibrary)
        return;
    state.missingLibrary = library;
    lifecycleLog.error("A system library is missing: " + library);
    if (!connection->workspaceLoaded || !window) {
        showError(missingLibraryText(), RetryAvailable::No);
        return;
    }
    // The page stays usable for what needs no such library.
    AlertSpec spec;
    spec.messageText = missingLibraryText();
    spec.buttons = {interfaceCopy.text("ok", "好")};
    spec.sheetWindow = window.get();
    platform().ui->alerts().show(std::move(spec), [](AlertResponse) {});
}

}  // namespace lirano
