/*
 * Runs one WebKit download from its first signal to a file in the chosen place, reporting to a
 * delegate and to progress observers. The delegate picks the destination, but WebKit writes to a
 * hidden staged file beside it, which is moved into place only once the transfer has ended and its
 * length checks out. After start() the object holds itself alive, and the end signal lets it go.
 * The flags for failed, ended and quiet are shared by the signal handlers and decide whether the
 * staged file is dropped and whether the delegate hears of it.
 */
#include "GtkWebDownload.h"
#include "support/AsciiCase.h"

#include <algorithm>
#include <cctype>

#include "CallbackGuard.h"
#include "GlibLog.h"
#include "support/UnfinishedSaves.h"
#include "support/UserFiles.h"
#include "support/Weakly.h"

namespace lirano::gtk {

// The handle a progress observer holds; dropping it ends the observation. It refers to the
// download weakly, so keeping a handle neither prolongs the download nor dangles once it is gone.
class GtkWebDownload::Observation final : public ProgressObservation {
public:
    Observation(std::weak_ptr<GtkWebDownload> download, std::uint64_t id) : download_(std::move(download)), id_(id) {}
    ~Observation() override { invalidate(); }
    void invalidate() override {
        if (auto download = download_.lock()) {
            std::lock_guard lock(download->mutex_);
            download->observers_.erase(id_);
        }
        // With the pointer cleared, a second call, such as the destructor's after an explicit
        // invalidate(), finds no download and does nothing.
        download_.reset();
    }

private:
    std::weak_ptr<GtkWebDownload> download_;
    std::uint64_t id_;
};

GtkWebDownload::GtkWebDownload(WebKitDownload* download, DownloadIdentity identity)
    : download_(WEBKIT_DOWNLOAD(g_object_ref(download))), identity_(identity) {}

GtkWebDownload::~GtkWebDownload() {
    // The handlers were connected with a raw pointer to this object, so they must go before it
    // does: another holder of the WebKit download could keep that alive longer.
    g_signal_handlers_disconnect_by_data(download_, this);
    g_object_unref(download_);
}

void GtkWebDownload::start() {
    // A deliberate cycle: the object owns itself while WebKit may still signal it, and finished()
    // breaks it. A shared_ptr must therefore already own the object when start() is called.
    keepAlive_ = shared_from_this();
    g_signal_connect(download_, "decide-destination", G_CALLBACK(&GtkWebDownload::decideDestination), this);
    g_signal_connect(download_, "received-data", G_CALLBACK(&GtkWebDownload::receivedData), this);
    g_signal_connect(download_, "failed", G_CALLBACK(&GtkWebDownload::failed), this);
    g_signal_connect(download_, "finished", G_CALLBACK(&GtkWebDownload::finished), this);
}

std::optional<Url> GtkWebDownload::originalRequestUrl() const {
    WebKitURIRequest* request = webkit_download_get_request(download_);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? Url::parse(uri) : std::nullopt;
}

std::int64_t GtkWebDownload::completedUnitCount() const {
    return static_cast<std::int64_t>(webkit_download_get_received_data_length(download_));
}

std::shared_ptr<ProgressObservation> GtkWebDownload::observeProgress(std::function<void(std::int64_t)> onChange) {
    // The mutex covers both the observer map and the id counter, so each observation gets its own
    // id.
    std::lock_guard lock(mutex_);
    const auto id = nextObserver_++;
    observers_[id] = std::move(onChange);
    return std::make_shared<Observation>(weak_from_this(), id);
}

void GtkWebDownload::cancel() {
    // Set before WebKit is told, so that the failure the cancel brings finds it: the files are
    // then removed without a word to the delegate.
    quiet_ = true;
    webkit_download_cancel(download_);
}

// Tells a whole transfer from one cut short. With 1000 bytes declared, 600 received is incomplete
// and 1000 or more is complete. A declared length of 0 means unknown, and with a content coding
// the declared length counts encoded bytes, which need not match those received; neither can be
// judged, so both pass.
bool GtkWebDownload::complete(std::uint64_t received, std::uint64_t declaredLength, bool contentCoded) {
    if (declaredLength == 0 || contentCoded)
        return true;
    return received >= declaredLength;
}

DownloadResponse GtkWebDownload::responseOf(WebKitURIResponse* response) {
    DownloadResponse answer;
    if (!response)
        return answer;
    if (const char* uri = webkit_uri_response_get_uri(response))
        answer.url = Url::parse(uri);
    if (const char* mime = webkit_uri_response_get_mime_type(response)) {
        std::string type(mime);
        // Parameters are cut off, then case and trailing blanks evened out: "Audio/MPEG ; x=1"
        // becomes "audio/mpeg".
        type = type.substr(0, type.find(';'));
        type = asciiLower(std::move(type));
        while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back())))
            type.pop_back();
        answer.mimeType = type;
    }
    // A length of 0 stands for unknown, so expectedLength then keeps its default.
    if (const guint64 length = webkit_uri_response_get_content_length(response); length > 0)
        answer.expectedLength = static_cast<long long>(length);
    return answer;
}

std::string GtkWebDownload::suggestedName(const std::string& suggested, const DownloadResponse& response) {
    if (!suggested.empty())
        return suggested;
    // As a URL response names a file without Content-Disposition: the last
    // part of its address (a blob's is its identifier), else "Unknown".
    if (response.url) {
        std::string path = response.url->scheme() == "blob" ? response.url->text() : response.url->path();
        // A blob's full text may still carry a query or fragment, which must not end up in the
        // name.
        path = path.substr(0, path.find_first_of("?#"));
        const auto slash = path.rfind('/');
        // The split comes before the decoding, so the checks below see the decoded name:
        // "/a/b%20c.mp3" gives "b c.mp3", while "/a/%2e%2e" and "/a/x%2Fy" decode to ".." and
        // "x/y" and fall through to "Unknown", as does a path ending in a slash.
        const std::string last = percentDecode(slash == std::string::npos ? path : path.substr(slash + 1));
        if (!last.empty() && last != "." && last != ".." && last.find('/') == std::string::npos)
            return last;
    }
    return "Unknown";
}

gboolean GtkWebDownload::decideDestination(WebKitDownload*, gchar* suggested, gpointer data) {
    auto* self = static_cast<GtkWebDownload*>(data);
    guard("download destination", [&] {
        // The local copy keeps the delegate alive through the call, even if the member is reset
        // meanwhile.
        auto delegate = self->delegate_;
        if (!delegate || self->quiet_) {
            self->cancel();
            return;
        }
        const DownloadResponse response = responseOf(webkit_download_get_response(self->download_));
        const std::string name = suggestedName(suggested ? suggested : "", response);
        delegate->decideDestination(
            self->shared_from_this(), response, name,
            weakly(self->weak_from_this(), [](GtkWebDownload& download, std::optional<SaveDestination> destination) {
                // The answer may come long after the question. No destination means the user or
                // delegate declined; a download that has already ended has nothing left to place.
                if (!destination || download.ended_) {
                    download.cancel();
                    return;
                }
                download.destination_ = destination;
                download.staged_ = hiddenSibling(destination->path, "download");
                // A fresh hidden name: nothing of the user's is ever in the way.
                webkit_download_set_allow_overwrite(download.download_, FALSE);
                // WebKit gets the staged path, not the chosen one, which stays untouched until
                // finished() moves the complete file there.
                webkit_download_set_destination(download.download_, download.staged_.c_str());
            }));
    });
    // Always handled here, now or later; WebKit never picks a place itself.
    return TRUE;
}

// The suffix is appended to the whole name, as WebKit does: "a.mp3" gives "a.mp3.wkdownload". It
// must match WebKit's own naming, or the partial file would be neither remembered nor removed.
std::filesystem::path GtkWebDownload::partialOf(const std::filesystem::path& staged) {
    return staged.string() + ".wkdownload";
}

void GtkWebDownload::dropPartial() {
    // Renamed over the staged file when the download is complete, and
    // removed by WebKit when it failed: normally there is nothing left.
    if (!staged_.empty())
        removeCreatedFile(partialOf(staged_));
}

void GtkWebDownload::notifyProgress() {
    const auto count = completedUnitCount();
    std::vector<std::function<void(std::int64_t)>> observers;
    {
        // Observers are copied under the lock and called after it is released, so one may add or
        // invalidate observations from its callback without deadlock. One invalidated during a
        // round may still get that round's call.
        std::lock_guard lock(mutex_);
        for (const auto& [id, observer] : observers_)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer(count);
}

void GtkWebDownload::receivedData(WebKitDownload*, guint64, gpointer data) {
    guard("download progress", [&] {
        auto* self = static_cast<GtkWebDownload*>(data);
        // With the first data WebKit has made the file and writes beside it,
        // into the partial file it renames over the first at the end: from
        // then on a crash would leave both behind, for the next start to remove.
        if (!self->staged_.empty()) {
            // This runs for each chunk, so the result is kept to record each file once; an attempt
            // that yielded nothing is repeated with the next chunk.
            if (!self->remembered_)
                self->remembered_ = rememberHiddenSibling(self->staged_);
            if (!self->rememberedPartial_)
                self->rememberedPartial_ = rememberHiddenSibling(partialOf(self->staged_));
        }
        self->notifyProgress();
    });
}

void GtkWebDownload::failed(WebKitDownload*, GError* error, gpointer data) {
    auto* self = static_cast<GtkWebDownload*>(data);
    guard("download failure", [&] {
        // WebKit still emits "finished" after "failed". This flag stops that handler from placing
        // the file or reporting success, and the delegate and the self-reference are left for it
        // to release.
        self->failed_ = true;
        self->ended_ = true;
        self->dropPartial();
        if (!self->staged_.empty())
            removeCreatedFile(self->staged_);
        if (self->quiet_)
            return;
        if (auto delegate = self->delegate_) {
            const bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
            Error failure{"WebKitDownloadError", error ? error->code : 0, error && error->message ? error->message : "failed",
                          cancelled};
            delegate->downloadDidFail(self->shared_from_this(), failure);
        }
    });
}

void GtkWebDownload::finished(WebKitDownload*, gpointer data) {
    auto* self = static_cast<GtkWebDownload*>(data);
    guard("download end", [&] {
        self->ended_ = true;
        self->dropPartial();
        // Reached after a failure, already reported if it was not quiet, or after a cancel that
        // came too late to stop the transfer: either way no file stays and no success is reported.
        if (self->failed_ || self->quiet_) {
            if (!self->staged_.empty())
                removeCreatedFile(self->staged_);
            return;
        }
        WebKitURIResponse* response = webkit_download_get_response(self->download_);
        const guint64 declared = response ? webkit_uri_response_get_content_length(response) : 0;
        bool coded = false;
        if (response)
            if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
                const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
                // "gzip" counts as coded; a missing header or "identity" in any case does not.
                coded = coding && g_ascii_strcasecmp(coding, "identity") != 0;
            }
        const guint64 received = webkit_download_get_received_data_length(self->download_);
        auto delegate = self->delegate_;
        if (!complete(received, declared, coded)) {
            backendLog().write("downloads", LogLevel::Notice,
                               "A download ended after " + std::to_string(received) + " of " +
                                   std::to_string(declared) + " bytes; its partial file is removed");
            if (!self->staged_.empty())
                removeCreatedFile(self->staged_);
            if (delegate)
                delegate->downloadDidFail(self->shared_from_this(),
                                          Error{"WebKitDownloadError", 1, "the download ended early", false});
            return;
        }
        if (self->destination_) {
            // The staged file moves only after the length check, so a truncated one never reaches
            // the user's place. If the move fails, the delegate gets that error in place of a
            // success.
            if (auto placed = placeUserFile(self->staged_, *self->destination_); !placed) {
                backendLog().write("downloads", LogLevel::Notice, "A finished download was not put in place: " +
                                                                       placed.error().description);
                if (delegate)
                    delegate->downloadDidFail(self->shared_from_this(), placed.error());
                return;
            }
        }
        if (delegate)
            delegate->downloadDidFinish(self->shared_from_this());
    });
    // Nothing more comes from WebKit for this download; the delegate goes too.
    self->delegate_.reset();
    // Must stay last, since it may destroy the object. The returns above leave only the guarded
    // lambda, so those paths come through here too.
    self->keepAlive_.reset();
}

}  // namespace lirano::gtk
