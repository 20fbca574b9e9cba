/*
 * Carries one share at a time from the page's message to the system picker. A message is checked
 * and marks the bridge busy, the audio is fetched over HTTP, and the answer returns to the main
 * queue, where verify checks it and present writes the files. Each ending in those two steps
 * clears busy and replies. The bridge's state is touched on the main thread only, so it needs no
 * lock. Folders of presented shares stay listed until cleanup removes them.
 */
#include "share/SongbookShareBridge.h"

#include <sys/stat.h>

#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/SharePicker.h"
#include "platform/SystemInfo.h"
#include "support/Files.h"
#include "support/Weakly.h"
#include "web/ChannelBudgets.h"

namespace lirano {
namespace {

ScriptReplyValue errorReply(const char* text) { return ScriptReplyValue{std::nullopt, std::string(text)}; }

}  // namespace

std::shared_ptr<SongbookShareBridge> SongbookShareBridge::create(ViewProvider view, Platform platform) {
    // The shared owner has to exist before the observer can be given a weak pointer to it.
    std::shared_ptr<SongbookShareBridge> bridge(new SongbookShareBridge(std::move(view), platform));
    if (platform.applicationEvents) {
        // Main thread: the application is about to terminate.
        bridge->termination = platform.applicationEvents->observeWillTerminate(
            weakly(std::weak_ptr<SongbookShareBridge>(bridge), [](SongbookShareBridge& self) { self.cleanup(); }));
    }
    return bridge;
}

SongbookShareBridge::SongbookShareBridge(ViewProvider provider, Platform platform)
    : view(std::move(provider)), platform_(platform) {}

SongbookShareBridge::~SongbookShareBridge() {
    // The observer goes first, so no termination call is left registered for a bridge that is
    // being destroyed.
    if (termination && platform_.applicationEvents)
        platform_.applicationEvents->removeObserver(*termination);
    cleanup();
}

void SongbookShareBridge::cleanup() {
    for (const auto& folder : folders)
        removeQuietly(folder);
    // Emptying the list lets cleanup run twice: after termination the destructor finds nothing
    // left to remove.
    folders.clear();
}

// Judges the sender alone; busy and the message body are looked at when the message itself is
// received.
ScriptMessageAdmission SongbookShareBridge::admit(const FrameInfo& frame) const {
    const std::shared_ptr<WebView> webView = view ? view() : nullptr;
    ScriptMessageAdmission admission{std::nullopt, channelbudget::songbook, errorReply(kSongbookRefusedText)};
    if (!songbookSenderAccepted(frame, webView ? webView->url() : std::nullopt))
        admission.refusal = errorReply(kSongbookRefusedText);
    return admission;
}

void SongbookShareBridge::userContentControllerDidReceive(const ScriptMessage& message, ScriptReply reply) {
    const std::shared_ptr<WebView> webView = view ? view() : nullptr;
    const auto page = webView ? webView->url() : std::nullopt;
    auto accepted = acceptSongbookShareRequest(busy, message.frameInfo, page, message.body);
    // A refusal leaves busy as it is, because the flag may belong to a share still under way.
    if (!accepted || !platform_.http || !platform_.mainQueue) {
        reply(errorReply(kSongbookRefusedText));
        return;
    }
    busy = true;
    // Copied out because the bridge may be gone when the HTTP thread needs the queue.
    MainQueue* queue = platform_.mainQueue;
    // HTTP thread: nothing is touched here; the answer goes to the main queue
    // with what was seen at acceptance.
    platform_.http->send(songbookAudioRequest(*accepted), [queue, weak = weak_from_this(), request = *accepted,
                                                            seen = webView, reply](Result<HttpResponse> answer) mutable {
        // Main thread: verification, or the closed-window reply when the bridge is gone.
        queue->post(weakly(
            weak,
            [request = std::move(request), seen = std::move(seen), reply, answer = std::move(answer)](
                SongbookShareBridge& bridge) mutable { bridge.verify(std::move(answer), request, seen, std::move(reply)); },
            [reply] { reply(errorReply(kSongbookWindowClosedText)); }));
    });
}

void SongbookShareBridge::verify(Result<HttpResponse> answer, const SongbookShareRequest& request,
                                 const std::shared_ptr<WebView>& seen, ScriptReply reply) {
    bool verified = verifiedSongbookAudio(answer, request);
    // The very same web view, still on the page's host and port.
    const std::shared_ptr<WebView> now = view ? view() : nullptr;
    // During the fetch the page may have moved on or the view been replaced, and audio must not be
    // offered for a page no longer shown. A new path on the same host and port still passes. A
    // null view has no address and fails, which is why present can dereference its view.
    if (verified) {
        const auto address = now ? now->url() : std::nullopt;
        verified = now == seen && address && address->host() == request.page.host() && address->port() == request.page.port();
    }
    if (!verified) {
        busy = false;
        reply(errorReply(kSongbookUnverifiedText));
        return;
    }
    present(std::move(answer->body), request, now, std::move(reply));
}

void SongbookShareBridge::present(std::string data, const SongbookShareRequest& request,
                                  const std::shared_ptr<WebView>& webView, ScriptReply reply) {
    const std::filesystem::path temporary =
        platform_.system ? platform_.system->temporaryDirectory() : temporaryDirectory();
    auto folder = createPrivateWorkFolder(temporary, "songbook");
    std::filesystem::path audio;
    std::filesystem::path notice;
    bool ready = folder.has_value();
    if (ready) {
        // The name passed the single-component check: it stays inside the folder.
        audio = *folder / request.name;
        notice = *folder / kSongbookLicenseFileName;
        // Stops at the first failure, and the folder is then removed with whatever was written.
        // Mode 0600 leaves both files readable and writable by the owner only.
        ready = writeFileAtomically(audio, data) && writeFileAtomically(notice, request.notice) &&
                ::chmod(audio.c_str(), 0600) == 0 && ::chmod(notice.c_str(), 0600) == 0;
    }
    // The audio is on disk by now, so its memory is released before the picker opens.
    data.clear();
    data.shrink_to_fit();
    if (!ready || !platform_.sharePicker) {
        if (folder)
            removeQuietly(*folder);
        busy = false;
        reply(errorReply(kSongbookNotPreparedText));
        return;
    }
    // Listed before the picker opens, and not deleted here, because the picker is given paths into
    // this folder.
    folders.push_back(*folder);
    platform_.sharePicker->show({audio, notice}, *webView);
    reply(ScriptReplyValue{Json{{"presented", true}, {"cloud_upload", false}}, std::nullopt});
    busy = false;
}

}  // namespace lirano
