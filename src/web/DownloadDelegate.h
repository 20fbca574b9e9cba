#pragma once
// The delegate of every download the web view hands over: it passes each
// event to the application object's operation for it, and refuses the
// destination once the application object is gone.
#include <memory>

#include "platform/WebDownload.h"

namespace lirano {

class MusicApplication;

class DownloadDelegate final : public WebDownloadDelegate {
public:
    explicit DownloadDelegate(std::weak_ptr<MusicApplication> application) : application_(std::move(application)) {}

    void decideDestination(const std::shared_ptr<WebDownload>& download, const DownloadResponse& response,
                           const std::string& suggestedFilename,
                           std::function<void(std::optional<SaveDestination>)> completion) override;
    void downloadDidFinish(const std::shared_ptr<WebDownload>& download) override;
    void downloadDidFail(const std::shared_ptr<WebDownload>& download, const Error& error) override;

private:
    std::weak_ptr<MusicApplication> application_;
};

}  // namespace lirano
