/*
 * Works out which frame of a page a dialog, chooser or media request came from. Messages sent to
 * the web view announce the begin and end of such requests, and the open ones are kept in arrival
 * order as brackets. take looks up a bracket by kind and uses it up, so the begin message must
 * have arrived before it is called. It gives no frame when open brackets of that kind come from
 * different frames.
 */
#include "FrameRequests.h"

#include <algorithm>
#include <string_view>

#include "BridgeProtocol.h"
#include "CallbackGuard.h"

namespace lirano::gtk {

namespace {

std::optional<FrameRequestKind> kindFrom(guint32 kind) {
    switch (kind) {
    case LIRANO_FRAME_REQUEST_DIALOG: return FrameRequestKind::Dialog;
    case LIRANO_FRAME_REQUEST_CHOOSER: return FrameRequestKind::Chooser;
    case LIRANO_FRAME_REQUEST_MEDIA: return FrameRequestKind::Media;
    default: return std::nullopt;
    }
}

}  // namespace

void FrameBrackets::begin(std::uint64_t token, FrameRequestKind kind, std::uint64_t frameId, SenderFrame frame) {
    // The cap keeps begins whose end never arrives from piling up; the oldest bracket is dropped
    // first.
    if (open_.size() >= kMostOpen)
        open_.pop_front();
    open_.push_back(Bracket{token, kind, frameId, std::move(frame)});
}

void FrameBrackets::end(std::uint64_t token, std::uint64_t frameId) {
    const auto found = std::find_if(open_.begin(), open_.end(), [&](const Bracket& bracket) {
        return bracket.token == token && bracket.frameId == frameId;
    });
    // A bracket already used by take or dropped at the cap is simply not found, so a late end is
    // harmless.
    if (found != open_.end())
        open_.erase(found);
}

bool FrameBrackets::sameFrame(const Bracket& a, const Bracket& b) {
    // Frame ids are unique within one web process only; the origin and the
    // main-frame flag tell two processes' frames of one id apart.
    return a.frameId == b.frameId && a.frame.isMainFrame == b.frame.isMainFrame && a.frame.protocol == b.frame.protocol &&
           a.frame.host == b.frame.host && a.frame.port == b.frame.port;
}

std::optional<SenderFrame> FrameBrackets::take(FrameRequestKind kind) {
    // The scan goes on after a match because a later bracket may make the answer ambiguous. Two
    // dialogs from frame 7 give that frame and use up the older bracket; one from 7 and one from 9
    // give nothing, and both stay open.
    auto oldest = open_.end();
    for (auto at = open_.begin(); at != open_.end(); ++at) {
        if (at->kind != kind)
            continue;
        if (oldest == open_.end())
            oldest = at;
        else if (!sameFrame(*oldest, *at))
            return std::nullopt;  // two frames at once: neither can be told from the other
    }
    if (oldest == open_.end())
        return std::nullopt;
    // Copied first, since erasing destroys the bracket.
    SenderFrame frame = oldest->frame;
    open_.erase(oldest);
    return frame;
}

FrameRequests::FrameRequests(WebKitWebView* view) : view_(view) {
    handlerId_ = g_signal_connect(view_, "user-message-received", G_CALLBACK(&FrameRequests::received), this);
    // GObject sets view_ to null when the view goes away, which tells the destructor that nothing
    // is left to disconnect. Both registrations hold addresses in this object, so it must stay in
    // place.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

FrameRequests::~FrameRequests() {
    if (!view_)
        return;
    g_signal_handler_disconnect(view_, handlerId_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

gboolean FrameRequests::received(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    return guardOr("frame request", FALSE, [&]() -> gboolean {
        auto* self = static_cast<FrameRequests*>(data);
        const char* raw = webkit_user_message_get_name(message);
        const std::string_view name = raw ? raw : "";
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (name == LIRANO_FRAME_REQUEST_BEGIN) {
            // g_variant_get needs a value of exactly the expected type, so this check comes first.
            // A malformed message is dropped but still counts as handled.
            if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(LIRANO_FRAME_REQUEST_BEGIN_TYPE)))
                return TRUE;
            guint64 token = 0, pageId = 0, frameId = 0;
            guint32 kind = 0;
            gboolean isMain = FALSE;
            const char* origin = nullptr;
            // The variable widths must match the format: t is 64 bits, u is 32. With &s, origin
            // points into parameters and is valid only while they are.
            g_variant_get(parameters, "(tuttb&s)", &token, &kind, &pageId, &frameId, &isMain, &origin);
            const auto known = kindFrom(kind);
            // A bracket for another page than the one this view shows places nothing.
            if (known && pageId == webkit_web_view_get_page_id(view))
                self->brackets_.begin(token, *known, frameId, senderFrameFrom(origin, isMain));
            return TRUE;
        }
        if (name == LIRANO_FRAME_REQUEST_END) {
            if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(LIRANO_FRAME_REQUEST_END_TYPE)))
                return TRUE;
            guint64 token = 0, frameId = 0;
            g_variant_get(parameters, "(tt)", &token, &frameId);
            self->brackets_.end(token, frameId);
            return TRUE;
        }
        // Messages with other names are left to other handlers.
        return FALSE;
    });
}

}  // namespace lirano::gtk
