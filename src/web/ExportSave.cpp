// The save channel on the application object: the transfer rules of
// ExportTransfer, then the page-worded save panel and the move into place.
#include "app/MusicApplication.h"
#include "platform/SystemInfo.h"
#include "platform/UserInterface.h"
#include "web/ExportTransfer.h"
#include "web/FileTypes.h"
#include "web/NativeLabelRules.h"
#include "web/PageText.h"

namespace lirano {

// The export saves' one writer: every change of the open transfers is in this file.
class ExportWriter {
public:
    static ExportsState& of(MusicApplication& app) { return app.exportSave.write({}); }
};

namespace {

ScriptReplyValue resultReply(Json result) { return ScriptReplyValue{std::move(result), std::nullopt}; }
ScriptReplyValue errorReply(std::string text) { return ScriptReplyValue{std::nullopt, std::move(text)}; }

}  // namespace

// Main thread: one "liranoSave" body that passed the channel's check.
void MusicApplication::saveExport(const Json& body, ScriptReply reply) {
    auto& exports = ExportWriter::of(*this).exports;
    auto outcome = handleExportMessage(exports, body, platform().system->temporaryDirectory());
    if (!outcome) {
        reply(errorReply(kExportRefusedText));
        return;
    }
    if (auto* immediate = std::get_if<Json>(&*outcome)) {
        reply(resultReply(std::move(*immediate)));
        return;
    }
    auto ready = std::get<ExportReadyToSave>(std::move(*outcome));
    if (auto open = exports.find(ready.id); open != exports.end())
        open->second->atSavePanel = true;
    const std::string fallback = labels::fallback(labels::saveFile, interfaceCopy.systemUsesChinese());
    // Main thread: the title is known, now or after the page answered.
    auto withTitle = weakly(
        weak_from_this(),
        [ready = std::move(ready), reply](MusicApplication& app, std::vector<std::string> titles) mutable {
            app.chooseExportDestination(ready.transfer, ready.id, titles.front(), std::move(reply));
        },
        [reply](const std::vector<std::string>&) { reply(errorReply(kApplicationClosedText)); });
    const auto current = browser ? browser->url() : std::nullopt;
    if (current && sameOrigin(*current))
        nativeLabels({labels::saveFile.attribute}, {fallback}, std::move(withTitle));
    else
        withTitle(std::vector<std::string>{fallback});
}

void MusicApplication::chooseExportDestination(const ExportTransfer& transfer, const std::string& id,
                                               const std::string& title, ScriptReply reply) {
    SavePanelSpec spec;
    spec.title = title;
    spec.suggestedName = transfer.name;
    if (auto type = fileTypeForExtension(pathExtension(transfer.name)))
        spec.allowedTypes = {*type};
    // Main thread: the user answered the panel. The transfer is over whatever
    // the outcome; the copy taken at "finish" is what gets saved.
    askSaveDestination(std::move(spec), weakly(weak_from_this(), [transfer, id, reply](MusicApplication& app,
                                                                       std::optional<SaveDestination> destination) {
        if (destination) {
            if (saveExportToDestination(transfer, *destination))
                reply(resultReply(Json{{"saved", true}, {"bytes", transfer.bytes}, {"sha256", transfer.digest}}));
            else
                reply(errorReply(kExportSaveFailedText));
        } else {
            reply(resultReply(Json{{"cancelled", true}}));
        }
        app.discardExport(id);
    }, [reply](const std::optional<SaveDestination>&) { reply(errorReply(kApplicationClosedText)); }));
}

void MusicApplication::discardExport(const std::string& id) { discardExportTransfer(ExportWriter::of(*this).exports, id); }

void MusicApplication::discardAllExports() {
    auto& exports = ExportWriter::of(*this).exports;
    std::vector<std::string> transfers;
    for (const auto& [id, transfer] : exports)
        transfers.push_back(id);
    for (const auto& id : transfers)
        discardExportTransfer(exports, id);
    exports.clear();
}

}  // namespace lirano
