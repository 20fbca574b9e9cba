// What a page leaves behind when it goes (a reload, a navigation away, the
// end of its web process): the export transfers it had open are discarded at
// once with their staging, and the next page of the local origin is told,
// as it is told of downloads that ended while no page was there to hear it.
#include "app/MusicApplication.h"
#include "web/ExportTransfer.h"

namespace lirano {

std::string exportInterruptedEventScript(const std::vector<std::string>& ids) {
    const Json detail{{"ids", ids}, {"message", kExportInterruptedText}};
    return "window.dispatchEvent(new CustomEvent('lirano:export-interrupted',{detail:" + compactJson(detail) + "}))";
}

// The engine may report a load finished before the page's deferred and
// module scripts ran, which is where a page listens: an event kept for the
// page is dispatched once its own load event has passed.
namespace {
std::string afterPageLoadScript(const std::string& script) {
    return "(()=>{const send=()=>{" + script +
           "};if(document.readyState==='complete')send();else window.addEventListener('load',send,{once:true});})()";
}
}  // namespace

// Main thread: the main frame committed a new document.
void MusicApplication::webViewDidCommitNavigation() {
    pageDidEnd();
    pageCommitted = true;
}

void MusicApplication::pageDidEnd() {
    pageGone = true;
    pageCommitted = false;
    std::vector<std::string> interrupted;
    for (const auto& [id, transfer] : exportSave->exports)
        // A verified transfer waits only for the user's answer to its panel,
        // which still saves it and then ends it as always.
        if (!transfer->atSavePanel)
            interrupted.push_back(id);
    for (const auto& id : interrupted)
        discardExport(id);
    if (!interrupted.empty())
        pageEventsAfterLoad.push_back(exportInterruptedEventScript(interrupted));
}

void MusicApplication::sendPageEvent(const std::string& script, PageEventKind kind) {
    if (!browser)
        return;
    if (pageGone) {
        // A terminal event would be lost on a page that is going or not yet
        // there, so it waits for the next one. Progress goes to a new
        // document that is already there, once its own scripts listen (a
        // page that starts a download as soon as it runs hears of it before
        // the engine reports its load finished); with no document left it
        // would be stale by the time one is.
        if (kind == PageEventKind::Outcome)
            pageEventsAfterLoad.push_back(script);
        else if (pageCommitted)
            browser->evaluateJavaScript(afterPageLoadScript(script));
        return;
    }
    browser->evaluateJavaScript(script);
}

// Main thread: a page of the local origin finished loading.
void MusicApplication::pageDidLoad() {
    pageGone = false;
    pageCommitted = false;
    auto events = std::exchange(pageEventsAfterLoad, {});
    for (const auto& script : events)
        browser->evaluateJavaScript(afterPageLoadScript(script));
}

}  // namespace lirano
