// The page's channels to the shell: who may use each one, what each refusal
// answers, and the language switch. Every message gets exactly one reply.
#include "app/MusicApplication.h"
#include "capture/LocalVoiceRecorder.h"
#include "launch/MusicLaunchView.h"
#include "platform/Window.h"
#include "platform/Workspace.h"
#include "web/ChannelBudgets.h"
#include "web/ExportTransfer.h"

namespace lirano {
namespace {

constexpr const char* kUninstallRefused = "只允许当前本机主窗口确认卸载。";
constexpr const char* kCaptureRefused = "只允许当前本机窗口采集音色。";
constexpr const char* kSaveRefused = "不允许此来源保存文件。";

ScriptReplyValue errorReply(std::string text) { return ScriptReplyValue{std::nullopt, std::move(text)}; }

}  // namespace

bool MusicApplication::trustedFrame(const FrameInfo& frame) const {
    // Exact texts, no case folding: an origin without a scheme, host or
    // explicit port matches nothing.
    if (!connection->origin || connection->origin->scheme().empty() || !connection->origin->host() || !connection->origin->port())
        return false;
    const SecurityOrigin& security = frame.securityOrigin;
    return security.protocol == connection->origin->scheme() && security.host == *connection->origin->host() && security.port == *connection->origin->port();
}

// Main thread: a message on one of this object's channels, before its body is read.
ScriptMessageAdmission MusicApplication::admitScriptMessage(const std::string& channel, const FrameInfo& frame) const {
    const bool trusted = trustedFrame(frame);
    // The refusals that need no body; the rest are made once it is read.
    auto admission = [](bool refused, ScriptReplyValue refusal, std::size_t bodyBytes) {
        ScriptMessageAdmission admitted{std::nullopt, bodyBytes, refusal};
        if (refused)
            admitted.refusal = std::move(refusal);
        return admitted;
    };
    if (channel == "liranoInterfaceLocale")
        return admission(!trusted || !frame.isMainFrame, ScriptReplyValue{}, channelbudget::interfaceLocale);
    if (channel == "liranoUninstall") {
        const bool active = platform().workspace && platform().workspace->applicationActive();
        return admission(!trusted || !frame.isMainFrame || !active, errorReply(kUninstallRefused),
                         channelbudget::uninstall);
    }
    if (channel == "liranoCapture")
        return admission(!trusted || !frame.isMainFrame, errorReply(kCaptureRefused), channelbudget::capture);
    // A body too large for any save message is most likely an oversized
    // chunk, which the transfer's own rules refuse with their text.
    auto save = admission(!trusted, errorReply(kSaveRefused), channelbudget::save);
    if (!save.refusal)
        save.oversized = errorReply(kExportRefusedText);
    return save;
}

// Main thread: a message on "liranoInterfaceLocale", "liranoUninstall", "liranoCapture" or "liranoSave".
void MusicApplication::userContentControllerDidReceive(const ScriptMessage& message, ScriptReply reply) {
    const FrameInfo& frame = message.frameInfo;
    const Json& body = message.body;
    const bool trusted = trustedFrame(frame);
    const bool active = platform().workspace && platform().workspace->applicationActive();

    if (message.name == "liranoInterfaceLocale") {
        if (trusted && frame.isMainFrame && body.is_string())
            switchInterfaceLocale(body.get<std::string>());
        reply(ScriptReplyValue{});
        return;
    }

    if (message.name == "liranoUninstall") {
        if (!trusted || !frame.isMainFrame || !active || !body.is_object()) {
            reply(errorReply(kUninstallRefused));
            return;
        }
        const Status started = beginUninstall(body);
        if (!started)
            reply(errorReply(started.error().description));
        else
            reply(ScriptReplyValue{Json{{"started", true}}, std::nullopt});
        return;
    }

    if (message.name == "liranoCapture") {
        const bool starting = stringMember(body, "op") == std::optional<std::string>("start");
        if (!trusted || !frame.isMainFrame || !body.is_object() || (starting && !active)) {
            reply(errorReply(kCaptureRefused));
            return;
        }
        // Main thread: the recorder answers once, with a result or the page's error text.
        ensureVoiceRecorder()->handle(body, [reply = std::move(reply)](Result<Json> answer) {
            if (answer)
                reply(ScriptReplyValue{std::move(*answer), std::nullopt});
            else
                reply(errorReply(answer.error().description));
        });
        return;
    }

    // Every other registered name is the save channel; a trusted subframe may use it.
    if (!trusted || !body.is_object() || body.empty() || !stringMember(body, "op")) {
        reply(errorReply(kSaveRefused));
        return;
    }
    saveExport(body, std::move(reply));
}

void MusicApplication::switchInterfaceLocale(const std::string& locale) {
    if (locale == interfaceCopy.locale())
        return;
    // Only a language of the translations table; the switch is for this run only.
    if (!interfaceCopy.setLocale(locale))
        return;
    buildMenus();
    if (launchView)
        launchView->refreshLanguage();
    if (window)
        window->setTitle(interfaceCopy.brand());
}

}  // namespace lirano
