// What each service message means to the shell.
#include <cctype>

#include "app/MusicApplication.h"
#include "launch/MusicLaunchView.h"
#include "platform/Alerts.h"
#include "platform/UserInterface.h"

namespace lirano {

namespace {

// Compared byte for byte in the "startup_recovery" branch to swap in the interface's own wording.
// If the service words it differently, its text is shown as sent.
constexpr const char* kKnownSignatureText =
    "这个安装包无法验证原工作区的发行签名。你可以打开与原工作区匹配的已验证版本。";

// The first `count` characters (code points) of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
    // Counts the bytes that begin a character; those of the form 10xxxxxx continue one. The cut
    // falls where the next character begins, so none is split: "好a" with count 1 stops at byte 3
    // and returns "好".
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == count)
                return text.substr(0, i);
            ++characters;
        }
    }
    return text;
}

}  // namespace

// Accepts an origin only when both the parsed address and the raw text pass. A missing or refused
// origin gives nothing, which the "ready" branch shows as an error.
std::optional<Url> MusicApplication::checkedOrigin(const Json& message) {
    const auto text = stringMember(message, "origin");
    if (!text)
        return std::nullopt;
    auto url = Url::parse(*text);
    if (!url || url->scheme() != "http" || url->host() != std::optional<std::string>("127.0.0.1") || !url->port() ||
        url->user() || url->password())
        return std::nullopt;
    // The address parser accepts other spellings of the loopback address
    // (2130706433, 0x7f.1, upper-case schemes) and normalises them, so the
    // text itself must be exactly scheme, address, port and at most "/".
    std::string_view rest(*text);
    constexpr std::string_view authority = "http://127.0.0.1:";
    if (!rest.starts_with(authority))
        return std::nullopt;
    rest.remove_prefix(authority.size());
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
        ++digits;
    rest.remove_prefix(digits);
    if (digits == 0 || !(rest.empty() || rest == "/"))
        return std::nullopt;
    return url;
}

// Runs on the main thread for each decoded service message, after startWorker's deliver handler
// has filtered it. `startup` is true for messages of the run started without arguments. The checks
// at the top depend on their order, and a type that matches no branch is ignored.
void MusicApplication::receive(const Json& message, bool startup) {
    if (uninstall->uninstalling || uninstall->uninstallCompleted)
        return;
    // Comes before the type is read, so a stop receipt ends the quit under way even if it carries
    // no type. Outside a quit the message goes on to be handled by its type.
    if (boolMember(message, "stopped") == true && quit->quitting) {
        finishQuit(Confirmed::Yes, "runtime_receipt");
        return;
    }
    // Drops what the startup run still says during a quit, while messages from other runs, such as
    // the "lifecycle" answer of a query run, get through.
    if (quit->quitting && startup)
        return;
    const auto type = stringMember(message, "type");
    if (!type)
        return;
    auto& ui = *platform().ui;
    const auto okButton = [this] { return interfaceCopy.text("ok", "好"); };

    if (*type == "task_stop_accepted") {
        connectionNotice("stopping", "停止请求已受理，正在核对原任务结果。");
    } else if (*type == "task_stop_result") {
        AlertSpec alert;
        alert.messageText = boolMember(message, "confirmed") == true ? interfaceCopy.text("stopDone", "本机模型进程已停止")
                                                                      : interfaceCopy.text("stopPending", "停止结果待核对");
        alert.informativeText =
            interfaceCopy.text("stopHelp", "已有作品和处理结果保留。工作区连接恢复后会核对原任务，请勿重复提交。");
        alert.buttons = {okButton()};
        alert.sheetWindow = window.get();
        ui.alerts().show(std::move(alert), [](AlertResponse) {});
    } else if (*type == "storage_required") {
        chooseStorage(ModelsOnly::No, stringMember(message, "suggested_directory"));
    } else if (*type == "storage_updated") {
        if (launchView)
            launchView->dismiss();
        AlertSpec alert;
        alert.messageText = interfaceCopy.text("storageChanged", "模型存储位置已更新");
        alert.informativeText = interfaceCopy.text("storageChangedHelp", "新模型将自动下载到所选位置。已校验的原模型和作品保留。");
        alert.buttons = {okButton()};
        alert.sheetWindow = window.get();
        ui.alerts().show(std::move(alert), [](AlertResponse) {});
    } else if (*type == "lifecycle") {
        if (!quit->quitting)
            return;
        // Only a count the service really gave is an answer; anything else is unknown.
        const auto active = integerMember(message, "active_tasks");
        // A missing or negative count is passed on as unknown, 0 as no active tasks, and 1 or more
        // as active tasks.
        if (!active || *active < 0)
            prepareLocalShutdown(std::nullopt);
        else
            prepareLocalShutdown(*active >= 1);
    } else if (*type == "ready") {
        if (auto candidate = checkedOrigin(message))
            acceptReady(*candidate, message);
        else
            showError("本机工作区地址核验失败。", RetryAvailable::No);
    } else if (*type == "connection") {
        connectionNotice(stringMember(message, "state").value_or("reconnecting"),
                         stringMember(message, "message").value_or("正在重新连接本机服务…"));
    } else if (*type == "progress") {
        const auto text = stringMember(message, "message");
        // The limit counts characters, not bytes, so 800 Chinese characters stay whole although
        // they take about 2400 bytes.
        connectionNotice("reconnecting", text ? firstCharacters(*text, 800) : std::string("正在准备应用…"));
    } else if (*type == "startup_recovery") {
        const auto application = stringMember(message, "application");
        const auto text = stringMember(message, "message");
        // An offer counts only from the startup run, before a workspace is ready and with both
        // fields present; otherwise it is dropped without a message.
        if (!startup || connection->workspaceReady || !application || !text)
            return;
        offerStartupRecovery(*application, *text == kKnownSignatureText ? interfaceCopy.text("recoverSignature", *text) : *text);
    } else if (*type == "confirmation_required") {
        AlertSpec alert;
        alert.messageText = interfaceCopy.text("stopToUpdate", "停止任务并安装新版？");
        alert.informativeText = interfaceCopy.text("stopToUpdateHelp", stringMember(message, "message").value_or("原任务和作品会保留。"));
        alert.buttons = {interfaceCopy.text("stopAndUpdate", "停止任务并升级"), interfaceCopy.text("cancel", "取消")};
        alert.presentation = AlertPresentation::ApplicationModal;
        // "--stop-tasks" is not a connection run, so starting it leaves connectionWorker as it is.
        // Any answer but the first button changes nothing.
        ui.alerts().show(std::move(alert), platform().mainQueue->bind(weak_from_this(), [](MusicApplication& app, AlertResponse response) {
            if (response.firstButton())
                app.startWorker({"--stop-tasks"});
        }));
    } else if (*type == "error") {
        showError(stringMember(message, "message").value_or("本机服务已中断，原数据已保留。"), RetryAvailable::No);
    }
}

}  // namespace lirano
