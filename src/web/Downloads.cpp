// Downloads of the page: the page-worded save panel, MP4 progress reported
// to the page as events, the pairing of songs with their lyrics, and the
// notice for a failed download.
#include "app/MusicApplication.h"
#include "platform/UserInterface.h"
#include "web/DownloadMarkers.h"
#include "web/FileTypes.h"
#include "web/NativeLabelRules.h"
#include "web/PageText.h"
#include "web/PairedLyricsFile.h"

namespace lirano {

// The downloads' one writer: every change of their state is in this file.
class DownloadWriter {
public:
    static DownloadsState& of(MusicApplication& app) { return app.downloads.write({}); }
};
namespace {

// Stops the observation when the entry leaves `mp4Progress`.
void endObservation(std::map<DownloadIdentity, std::shared_ptr<ProgressObservation>>& progress, DownloadIdentity id) {
    const auto found = progress.find(id);
    if (found == progress.end())
        return;
    if (found->second)
        found->second->invalidate();
    progress.erase(found);
}

}  // namespace

// Main thread: the engine needs a file for the download.
void MusicApplication::downloadDecideDestination(const std::shared_ptr<WebDownload>& download,
                                                 const DownloadResponse& response, const std::string& suggestedFilename,
                                                 std::function<void(std::optional<SaveDestination>)> completion) {
    const std::string fallback = labels::fallback(labels::saveFile, interfaceCopy.systemUsesChinese());
    // Main thread: the title is known.
    auto withTitle = weakly(
        weak_from_this(),
        [download, response, suggestedFilename, completion](MusicApplication& app, std::vector<std::string> titles) {
            app.chooseDownloadDestination(download, response, suggestedFilename, titles.front(), completion);
        },
        [completion](const std::vector<std::string>&) { completion(std::nullopt); });
    const auto current = browser ? browser->url() : std::nullopt;
    if (current && sameOrigin(*current))
        nativeLabels({labels::saveFile.attribute}, {fallback}, std::move(withTitle));
    else
        withTitle(std::vector<std::string>{fallback});
}

void MusicApplication::chooseDownloadDestination(const std::shared_ptr<WebDownload>& download,
                                                 const DownloadResponse& response, const std::string& filename,
                                                 const std::string& title,
                                                 std::function<void(std::optional<SaveDestination>)> completion) {
    SavePanelSpec spec;
    spec.title = title;
    // Only a proposal for the panel: the user's answer is the destination.
    std::string proposed = lastPathComponent(filename);
    if (const auto type = fileTypeForMimeType(response.mimeType)) {
        if (pathExtension(proposed).empty())
            proposed += "." + type->extension;
        spec.allowedTypes = {*type};
    }
    spec.suggestedName = proposed;

    const auto mp4 = mp4ProgressID(*download);
    const auto lyrics = response.mimeType == "audio/mpeg" ? pairedLyricSource(*download) : std::nullopt;
    MainQueue* queue = platform().mainQueue;

    // Main thread: the user answered the panel.
    askSaveDestination(std::move(spec), weakly(weak_from_this(), [download, mp4, lyrics, queue, completion](
                                                                     MusicApplication& app,
                                                                     std::optional<SaveDestination> destination) {
        if (download->hasEnded()) {
            // It failed while the panel was open and was told as such; an
            // entry made now would never be removed.
            completion(std::nullopt);
            return;
        }
        const DownloadIdentity id = download->identity();
        if (lyrics && destination)
            DownloadWriter::of(app).lyricDownloads[id] = PairedLyrics{*lyrics, pairedLyricsDestination(destination->path)};
        if (mp4) {
            if (!destination) {
                app.reportMP4(*mp4, "cancelled", 0);
            } else {
                // Any thread: a new completed count, handed to the main queue;
                // reported only while the observation is still registered.
                auto observation = download->observeProgress(queue->bind(
                    app.weak_from_this(), [id, marker = *mp4](MusicApplication& owner, std::int64_t count) {
                        if (owner.downloads->mp4Progress.count(id) == 0)
                            return;  // finished or failed meanwhile
                        owner.reportMP4(marker, "downloading", count);
                    }));
                DownloadWriter::of(app).mp4Progress[id] = std::move(observation);
            }
        }
        completion(destination);
    }, [download, completion](std::optional<SaveDestination> destination) {
        completion(download->hasEnded() ? std::nullopt : std::move(destination));
    }));
}

std::optional<std::string> MusicApplication::mp4ProgressID(const WebDownload& download) const {
    const auto url = download.originalRequestUrl();
    if (!url || !sameOrigin(*url))
        return std::nullopt;
    return mp4ProgressMarker(*url);
}

void MusicApplication::reportMP4(const std::string& id, const std::string& state, std::int64_t bytes) {
    const auto current = browser ? browser->url() : std::nullopt;
    if (!current || !sameOrigin(*current))
        return;
    sendPageEvent(mp4DownloadEventScript(id, state, bytes),
                  state == "downloading" ? PageEventKind::Progress : PageEventKind::Outcome);
}

// Main thread: the download wrote its last byte.
void MusicApplication::downloadDidFinish(const std::shared_ptr<WebDownload>& download) {
    auto& downloads = DownloadWriter::of(*this);
    const DownloadIdentity id = download->identity();
    if (const auto pair = downloads.lyricDownloads.find(id); pair != downloads.lyricDownloads.end()) {
        const PairedLyrics lyrics = pair->second;
        downloads.lyricDownloads.erase(pair);
        savePairedLyrics(lyrics.source, lyrics.destination);
    }
    if (const auto mp4 = mp4ProgressID(*download)) {
        endObservation(downloads.mp4Progress, id);
        reportMP4(*mp4, "complete", download->completedUnitCount());
    }
}

// Main thread: the download failed.
void MusicApplication::downloadDidFail(const std::shared_ptr<WebDownload>& download) {
    auto& downloads = DownloadWriter::of(*this);
    const DownloadIdentity id = download->identity();
    downloads.lyricDownloads.erase(id);
    if (const auto mp4 = mp4ProgressID(*download)) {
        // The page shows this failure itself.
        endObservation(downloads.mp4Progress, id);
        reportMP4(*mp4, "failed", download->completedUnitCount());
        return;
    }
    if (!platform().ui)
        return;
    AlertSpec spec;
    spec.messageText = interfaceCopy.text("saveFailed", "文件未保存成功");
    spec.informativeText = interfaceCopy.text("saveFailedHelp", "本机原文件已保留，请重新导出并检查保存位置。");
    spec.buttons = {interfaceCopy.text("ok", "好")};
    spec.sheetWindow = window.get();
    platform().ui->alerts().show(std::move(spec), [](AlertResponse) {});
}

}  // namespace lirano
