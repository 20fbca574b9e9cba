#pragma once
// A WebKit download behind the WebDownload port: the destination is asked
// of the delegate asynchronously, progress is the received byte count, and
// the end is judged here before the delegate hears of it. WebKit writes into
// a hidden sibling of the destination and never overwrites anything; only a
// complete download is put in place, through placeUserFile, which replaces a
// file only when the user confirmed it. WebKitGTK reports a body that ends
// short of its Content-Length as "finished", so such a download counts as
// failed and its partial file is removed. A download the shell abandoned or
// cancelled itself tells the delegate nothing more.
#include <webkit/webkit.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/WebDownload.h"

namespace lirano::gtk {

class GtkWebDownload final : public WebDownload, public std::enable_shared_from_this<GtkWebDownload> {
public:
    GtkWebDownload(WebKitDownload* download, DownloadIdentity identity);
    ~GtkWebDownload() override;
    // Connects to the download's signals; the object keeps itself alive until the download ends.
    void start();

    DownloadIdentity identity() const override { return identity_; }
    std::optional<Url> originalRequestUrl() const override;
    void setDelegate(std::shared_ptr<WebDownloadDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::int64_t completedUnitCount() const override;
    bool hasEnded() const override { return ended_; }
    std::shared_ptr<ProgressObservation> observeProgress(std::function<void(std::int64_t)> onChange) override;
    void cancel() override;

    // Whether a download that WebKit calls finished is really complete:
    // short of a declared length (without a content coding, where the
    // declared length is not the decoded one) it is not.
    static bool complete(std::uint64_t received, std::uint64_t declaredLength, bool contentCoded);
    static DownloadResponse responseOf(WebKitURIResponse* response);
    // The engine's suggestion, or a name from the response when it has none.
    static std::string suggestedName(const std::string& suggested, const DownloadResponse& response);

    class Observation;

private:
    // Signal handlers; run on the main thread.
    static gboolean decideDestination(WebKitDownload*, gchar* suggested, gpointer self);
    static void receivedData(WebKitDownload*, guint64 length, gpointer self);
    static void failed(WebKitDownload*, GError* error, gpointer self);
    static void finished(WebKitDownload*, gpointer self);
    void notifyProgress();
    // WebKit's partial file, beside the staged one while the data arrives.
    static std::filesystem::path partialOf(const std::filesystem::path& staged);
    void dropPartial();

    WebKitDownload* download_;
    const DownloadIdentity identity_;
    std::shared_ptr<WebDownloadDelegate> delegate_;  // kept until the download ends
    std::shared_ptr<GtkWebDownload> keepAlive_;
    std::optional<SaveDestination> destination_;  // the user's choice
    std::filesystem::path staged_;                 // what WebKit writes
    bool quiet_ = false;   // the shell abandoned or cancelled it: no more reports
    bool failed_ = false;
    bool ended_ = false;   // WebKit reported its end
    bool remembered_ = false;         // staged_ is in the journal of unfinished saves
    bool rememberedPartial_ = false;  // and so is WebKit's partial file beside it
    std::mutex mutex_;
    std::map<std::uint64_t, std::function<void(std::int64_t)>> observers_;
    std::uint64_t nextObserver_ = 1;
};

}  // namespace lirano::gtk
