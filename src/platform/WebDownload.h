#pragma once
// A download the web view started (WKDownload on macOS, WebKitDownload on
// Linux): its identity, the request that started it, its destination chosen
// asynchronously by its delegate, and its progress as a completed byte count
// that can be observed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/Result.h"
#include "support/UserFiles.h"
#include "support/Url.h"

namespace lirano {

class WebDownload;

// The identity of a platform download object, not a value of it.
using DownloadIdentity = std::uint64_t;

// The server response the download is for.
struct DownloadResponse {
    std::optional<Url> url;
    std::string mimeType;  // without parameters, lower case; empty when unknown
    std::optional<long long> expectedLength;
};

// An active observation of a download's progress. Destroying it, or calling
// invalidate(), ends it: no change notification starts afterwards.
class ProgressObservation {
public:
    virtual ~ProgressObservation() = default;
    virtual void invalidate() = 0;
};

// Every method is called on the main thread by the backend. A download whose
// destination was refused (completion with nothing) is over: the backend
// reports neither its finish nor its failure. A download is written to a
// hidden sibling of its destination and put in place through
// placeUserFile (support/UserFiles.h) before its finish is reported; when
// that fails, a failure is reported instead.
class WebDownloadDelegate {
public:
    virtual ~WebDownloadDelegate() = default;
    // The completion runs exactly once, now or later on the main thread, with
    // the place the user chose or nothing (the download is then abandoned).
    virtual void decideDestination(const std::shared_ptr<WebDownload>&, const DownloadResponse&,
                                   const std::string& /*suggestedFilename*/,
                                   std::function<void(std::optional<SaveDestination>)> completion) {
        completion(std::nullopt);
    }
    virtual void downloadDidFinish(const std::shared_ptr<WebDownload>&) {}
    virtual void downloadDidFail(const std::shared_ptr<WebDownload>&, const Error&) {}
};

class WebDownload {
public:
    virtual ~WebDownload() = default;
    virtual DownloadIdentity identity() const = 0;
    // The URL of the request that started the download, before any redirect.
    virtual std::optional<Url> originalRequestUrl() const = 0;
    // The download keeps its delegate until it ends; without one the
    // destination is refused.
    virtual void setDelegate(std::shared_ptr<WebDownloadDelegate> delegate) = 0;
    // Bytes written so far.
    virtual std::int64_t completedUnitCount() const = 0;
    // Whether the engine reported the download's end (finished or failed);
    // a destination chosen after that is never used.
    virtual bool hasEnded() const = 0;
    // `onChange` receives each new completed count; it may run on any thread
    // and must only read the value and hand it on.
    virtual std::shared_ptr<ProgressObservation> observeProgress(std::function<void(std::int64_t)> onChange) = 0;
    virtual void cancel() = 0;
};

}  // namespace lirano
