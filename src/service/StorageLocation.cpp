// Choosing where the workspace and the models are kept; the service does the work.
#include "app/MusicApplication.h"
#include "launch/MusicLaunchView.h"
#include "platform/Panels.h"
#include "platform/SystemInfo.h"
#include "platform/UserInterface.h"

namespace lirano {

namespace {

// The overseas identifier with modelsOnly gives "Lirano Music Overseas Models"; any other
// identifier, or none, gives "Lirano Music" or "Lirano Music Models".
std::string storageFolderName(const std::optional<std::string>& bundleIdentifier, bool modelsOnly) {
    std::string name = bundleIdentifier == std::optional<std::string>("pro.tamsel.lirano.music.overseas")
                           ? "Lirano Music Overseas"
                           : "Lirano Music";
    if (modelsOnly)
        name += " Models";
    return name;
}

}  // namespace

void MusicApplication::chooseModelLocation() {
    // Until a workspace is ready, the same command asks for the place of the workspace itself.
    chooseStorage(connection->workspaceReady ? ModelsOnly::Yes : ModelsOnly::No, std::nullopt);
}

void MusicApplication::chooseStorage(ModelsOnly choice, const std::optional<std::string>& suggested) {
    const bool modelsOnly = choice == ModelsOnly::Yes;
    FolderPanelSpec panel;
    panel.canCreateDirectories = true;
    panel.title = modelsOnly ? interfaceCopy.text("chooseModelStorage", "选择模型存储位置")
                             : interfaceCopy.text("confirmWorkspaceStorage", "确认本机工作数据位置");
    panel.message = modelsOnly
                        ? interfaceCopy.text("modelStorageHelp", "请选择空间充足的磁盘。请先停止创作任务；已有模型会复制校验，原文件保留。")
                        : interfaceCopy.text("workspaceStorageHelp",
                                             "建议将作品、任务记录和本机数据放在系统盘。模型位置可在设置中单独更改。");
    panel.prompt = interfaceCopy.text("useStorage", "使用此位置");
    if (suggested && !suggested->empty()) {
        // The suggestion is the folder to create; the panel opens beside it.
        auto parent = std::filesystem::path(*suggested).lexically_normal();
        // A path ending in a separator has no file name, and its parent is the same folder without
        // the separator. "/data/Music/Lirano/" thus becomes "/data/Music/Lirano" first, and the
        // panel opens in "/data/Music". Without this step it would open inside the suggested
        // folder.
        if (!parent.has_filename())
            parent = parent.parent_path();
        panel.directory = parent.parent_path();
    }
    platform().ui->panels().chooseFolder(
        std::move(panel),
        weakly(weak_from_this(), [modelsOnly](MusicApplication& app, std::optional<std::filesystem::path> chosen) {
            // Cancelling a change of the model folder leaves things as they are. Without a
            // workspace location the start cannot go on, so that case tells the user where to
            // resume.
            if (!chosen || chosen->empty()) {
                if (!modelsOnly)
                    app.showError("尚未选择存储位置。请从应用菜单选择“模型存储位置”继续。", RetryAvailable::No);
                return;
            }
            // The service gets a named subfolder, not the chosen folder itself: "/Volumes/Disk"
            // for models becomes "/Volumes/Disk/Lirano Music Models".
            const auto target = (*chosen / storageFolderName(app.platform().system->bundleIdentifier(), modelsOnly)).string();
            if (app.launchView)
                app.launchView->present(modelsOnly ? std::string("正在校验并迁移模型…")
                                                    : app.interfaceCopy.text("prepareStorage", "正在准备所选存储位置…"),
                                         0, Failure::No);
            // Neither argument list is a connection run, so connectionWorker is not replaced;
            // startWorker ignores both while a quit or an uninstall is under way.
            if (modelsOnly)
                app.startWorker({"--set-model-directory", target, "--confirmed"});
            else
                app.startWorker({"--storage-directory", target});
        }));
}

}  // namespace lirano
