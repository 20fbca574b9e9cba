#include "web/DownloadDelegate.h"

#include "app/MusicApplication.h"

namespace lirano {

// Main thread: the engine needs a file for the download.
void DownloadDelegate::decideDestination(const std::shared_ptr<WebDownload>& download, const DownloadResponse& response,
                                         const std::string& suggestedFilename,
                                         std::function<void(std::optional<SaveDestination>)> completion) {
    auto app = application_.lock();
    if (!app) {
        completion(std::nullopt);
        return;
    }
    app->downloadDecideDestination(download, response, suggestedFilename, std::move(completion));
}

// Main thread: the download wrote its last byte.
void DownloadDelegate::downloadDidFinish(const std::shared_ptr<WebDownload>& download) {
    if (auto app = application_.lock())
        app->downloadDidFinish(download);
}

// Main thread: the download failed; the error itself is not consulted.
void DownloadDelegate::downloadDidFail(const std::shared_ptr<WebDownload>& download, const Error&) {
    if (auto app = application_.lock())
        app->downloadDidFail(download);
}

}  // namespace lirano
