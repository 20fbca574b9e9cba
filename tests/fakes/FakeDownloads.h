#pragma once
// A download in tests: the test plays the engine, asking the delegate for a
// destination, moving the progress (from any thread) and ending it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/WebDownload.h"

namespace lirano::testing {

class FakeWebDownload final : public WebDownload, public std::enable_shared_from_this<FakeWebDownload> {
public:
    explicit FakeWebDownload(std::optional<Url> original);

    DownloadIdentity identity() const override { return identity_; }
    std::optional<Url> originalRequestUrl() const override { return original_; }
    void setDelegate(std::shared_ptr<WebDownloadDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::int64_t completedUnitCount() const override { return completed_.load(); }
    bool hasEnded() const override { return ended_; }
    std::shared_ptr<ProgressObservation> observeProgress(std::function<void(std::int64_t)> onChange) override;
    void cancel() override { ++cancels; }

    WebDownloadDelegate* delegate() const { return delegate_.get(); }
    // Asks the delegate for a destination; the answer lands in `destination`.
    void decide(DownloadResponse response, const std::string& suggestedFilename);
    // Moves the completed count and notifies the live observations on the calling thread.
    void progress(std::int64_t completed);
    // The engine's end; each is told to the delegate.
    void finish();
    void failWith(Error error = Error::make("WebKitDownloadError", 499, "network"));
    std::size_t liveObservations() const;

    int decisions = 0;
    std::optional<std::optional<SaveDestination>> destination;  // set once the delegate answered
    int cancels = 0;

private:
    struct Observation;
    static std::atomic<DownloadIdentity> next_;
    DownloadIdentity identity_;
    std::optional<Url> original_;
    std::shared_ptr<WebDownloadDelegate> delegate_;
    std::atomic<std::int64_t> completed_{0};
    bool ended_ = false;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Observation>> observations_;
};

}  // namespace lirano::testing
