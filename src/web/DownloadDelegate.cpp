#include "web/DownloadDelegate.h"

#include "app/MusicApplication.h"

namespace lirano {

// Main thread: the engine needs a file for the download.
void DownloadDelegate::decideDestination(const std::shared_ptr<WebDownload>& download, const DownloadResponse& response,
                                         const std::string& suggestedFilename,
                                         std::function<void(std::optional<SaveDestination>)> completion) {
    weakly(
        application_,
        [&](MusicApplication& app) {
            app.downloadDecideDestination(download, response, suggestedFilename, std::move(completion));
        },
        [&] { completion(std::nullopt); })();
}

// Main thread: the download wrote its last byte.
void DownloadDelegate::downloadDidFinish(const std::shared_ptr<WebDownload>& download) {
    weakly(application_, [&](MusicApplication& app) { app.downloadDidFinish(download); })();
}

// Main thread: the download failed; the error itself is not consulted.
void DownloadDelegate::downloadDidFail(const std::shared_ptr<WebDownload>& download, const Error&) {
    weakly(application_, [&](MusicApplication& app) { app.downloadDidFail(download); })();
}

}  // namespace lirano
