// Lyrics of a share-export song, fetched from the local service once the
// song is saved and written beside it; a failure is told in the page's words.
#include "app/MusicApplication.h"
#include "platform/HttpClient.h"
#include "platform/UserInterface.h"
#include "web/DownloadMarkers.h"
#include "web/NativeLabelRules.h"
#include "web/PairedLyricsFile.h"

namespace lirano {

std::optional<Url> MusicApplication::pairedLyricSource(const WebDownload& download) const {
    const auto url = download.originalRequestUrl();
    if (!url || !sameOrigin(*url))
        return std::nullopt;
    return shareExportLyricsSource(*url);
}

void MusicApplication::savePairedLyrics(const Url& source, const std::filesystem::path& destination) {
    MainQueue* queue = platform().mainQueue;
    // HTTP thread: the answer is checked and written here; only a failure
    // goes to the main queue.
    auto failed = queue->bind(weak_from_this(), [](MusicApplication& app) { app.showPairedLyricsSaveFailure(); });
    platform().http->send(pairedLyricsRequest(source), [failed, source, destination](Result<HttpResponse> answer) mutable {
        const bool saved = acceptablePairedLyrics(answer, source) && writePairedLyrics(answer->body, destination);
        if (!saved)
            failed();  // the notice, on the main thread, if the application is still there
    });
}

void MusicApplication::showPairedLyricsSaveFailure() {
    const bool chinese = interfaceCopy.systemUsesChinese();
    const std::vector<std::string> attributes{labels::lyricsSaveFailed.attribute, labels::lyricsSaveHelp.attribute,
                                              labels::close.attribute};
    const std::vector<std::string> fallback{labels::fallback(labels::lyricsSaveFailed, chinese),
                                            labels::fallback(labels::lyricsSaveHelp, chinese),
                                            labels::fallback(labels::close, chinese)};
    // Main thread: the notice's three texts are known.
    nativeLabels(attributes, fallback, weakly(weak_from_this(), [](MusicApplication& app, std::vector<std::string> texts) {
        if (app.quit->quitting || !app.platform().ui)
            return;
        AlertSpec spec;
        spec.messageText = texts[0];
        spec.informativeText = texts[1];
        spec.buttons = {texts[2]};
        spec.sheetWindow = app.window.get();
        app.platform().ui->alerts().show(std::move(spec), [](AlertResponse) {});
    }));
}

}  // namespace lirano
