// What a page leaves behind when it goes (a reload, a navigation away, the
// end of its web process): the export transfers it had open are discarded at
// once with their staging, and the next page of the local origin is told,
// as it is told of downloads that ended while no page was there to hear it.
#include "app/MusicApplication.h"
#include "web/ExportTransfer.h"

namespace lirano {

// The page state's one writer.
class PageWriter {
public:
    static PageState& of(MusicApplication& app) { return app.page.write({}); }
};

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
    PageWriter::of(*this).pageCommitted = true;
}

void MusicApplication::pageDidEnd() {
    auto& page = PageWriter::of(*this);
    page.pageGone = true;
    page.pageCommitted = false;
    std::vector<std::string> interrupted;
    for (const auto& [id, transfer] : exportSave->exports)
        // A verified transfer waits only for the user's answer to its panel,
        // which still saves it and then ends it as always.
        if (!transfer->atSavePanel)
            interrupted.push_back(id);
    for (const auto& id : interrupted)
        discardExport(id);
    if (!interrupted.empty())
        page.pageEventsAfterLoad.push_back(exportInterruptedEventScript(interrupted));
}

void MusicApplication::sendPageEvent(const std::string& script, PageEventKind kind) {
    auto& page = PageWriter::of(*this);
    if (!browser)
        return;
    if (page.pageGone) {
        // A terminal event would be lost on a page that is going or not yet
        // there, so it waits for the next one. Progress goes to a new
        // document that is already there, once its own scripts listen (a
        // page that starts a download as soon as it runs hears of it before
        // the engine reports its load finished); with no document left it
        // would be stale by the time one is.
        if (kind == PageEventKind::Outcome)
            page.pageEventsAfterLoad.push_back(script);
        else if (page.pageCommitted)
            browser->evaluateJavaScript(afterPageLoadScript(script));
        return;
    }
    browser->evaluateJavaScript(script);
}

// Main thread: a page of the local origin finished loading.
void MusicApplication::pageDidLoad() {
    auto& page = PageWriter::of(*this);
    page.pageGone = false;
    page.pageCommitted = false;
    auto events = std::exchange(page.pageEventsAfterLoad, {});
    for (const auto& script : events)
        browser->evaluateJavaScript(afterPageLoadScript(script));
}

}  // namespace lirano
