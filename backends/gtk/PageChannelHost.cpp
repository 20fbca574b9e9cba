/*
 * Takes user messages from the web view and sorts them by name: a ring request goes to makeRing, a
 * page message is decoded and handed to the handler with its PageReply. A page message passes its
 * admission check before its body is read, and ring bytes are copied out before an answer is sent.
 * Each ring lives as long as the pipe its web process holds: when that pipe signals,
 * ringHolderEnded unmaps the ring and drops its watch. The signal handler and the pipe sources
 * hold raw pointers to the host, so its destructor has to detach them.
 */
#include "PageChannelHost.h"

#include <atomic>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "BridgeProtocol.h"
#include "CallbackGuard.h"
#include "GObjectPtr.h"
#include "GlibLog.h"
#include "PageBytesRings.h"

namespace lirano::gtk {

struct PageReply::State {
    explicit State(WebKitUserMessage* m) : message(retained(m)) {}
    // Runs when the last PageReply copy goes. A handler that drops its copy without answering
    // therefore still settles the page's request, with this error.
    ~State() {
        if (!answered.exchange(true))
            send(LIRANO_BRIDGE_REPLY_ERROR, "未能处理此请求。");
    }
    void send(guint32 kind, const std::string& payload) {
        // The reply is a floating user message that the send consumes.
        WebKitUserMessage* reply = webkit_user_message_new(
            LIRANO_BRIDGE_MESSAGE, g_variant_new(LIRANO_BRIDGE_REPLY_TYPE, kind, payload.c_str()));
        webkit_user_message_send_reply(message.get(), reply);
    }
    // The exchange claims the answer in one atomic step, so of two competing calls only the one
    // that finds false sends.
    void answer(guint32 kind, const std::string& payload) {
        if (answered.exchange(true))
            return;
        send(kind, payload);
    }
    GObjectPtr<WebKitUserMessage> message;
    std::atomic<bool> answered{false};
};

PageReply::PageReply(WebKitUserMessage* message) : state_(std::make_shared<State>(message)) {}

void PageReply::result(const Json& value) const { state_->answer(LIRANO_BRIDGE_REPLY_RESULT, compactJson(value)); }
void PageReply::error(const std::string& text) const { state_->answer(LIRANO_BRIDGE_REPLY_ERROR, text); }
void PageReply::nothing() const { state_->answer(LIRANO_BRIDGE_REPLY_NOTHING, ""); }
void PageReply::answer(const ScriptReplyValue& value) const {
    if (value.error)
        error(*value.error);
    else if (value.result)
        result(*value.result);
    else
        nothing();
}
bool PageReply::answered() const { return state_->answered; }

PageChannelHost::PageChannelHost(WebKitWebView* view, Handler handler, Admit admit)
    : view_(view), handler_(std::move(handler)), admit_(std::move(admit)) {
    handlerId_ = g_signal_connect(view_, "user-message-received", G_CALLBACK(&PageChannelHost::received), this);
    // The window may destroy the view first; the pointer then clears itself.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

// The read end of the pipe a web process holds the other end of while it
// has ring `id`.
struct PageChannelHost::RingWatch {
    PageChannelHost* host = nullptr;
    std::uint32_t id = 0;
    int fd = -1;
    guint source = 0;
    RingWatch() = default;
    RingWatch(const RingWatch&) = delete;
    RingWatch& operator=(const RingWatch&) = delete;
    ~RingWatch() {
        // The source goes before the descriptor is closed, so the main loop does not poll a closed
        // or reused number. A source of 0 means it is already gone.
        if (source)
            g_source_remove(source);
        if (fd >= 0)
            ::close(fd);
    }
};

PageChannelHost::~PageChannelHost() {
    // The watches point back at this host, so they go first, even when the view was destroyed
    // earlier and the function returns below.
    ringWatches_.clear();
    if (!view_)
        return;
    g_signal_handler_disconnect(view_, handlerId_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

ScriptMessageAdmission PageChannelHost::admit(const std::string& channel, const SenderFrame& frame) const {
    if (admit_)
        return admit_(channel, frame);
    return ScriptMessageAdmission{std::nullopt, kUnjudgedBodyBytes, {}};
}

gboolean PageChannelHost::received(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    return guardOr("page channel message", FALSE, [&]() -> gboolean {
        auto* self = static_cast<PageChannelHost*>(data);
        const char* name = webkit_user_message_get_name(message);
        if (name && std::string(name) == LIRANO_BRIDGE_RING_MESSAGE) {
            self->makeRing(message);
            return TRUE;
        }
        // FALSE leaves a message of another name to other handlers of the signal.
        if (!name || std::string(name) != LIRANO_BRIDGE_MESSAGE)
            return FALSE;
        // Made before decoding, so a path below that leaves without answering ends in State's
        // error reply.
        PageReply reply(message);
        auto head = pageMessageHeadFrom(webkit_user_message_get_parameters(message), webkit_web_view_get_page_id(view));
        if (!head) {
            reply.error("未能处理此请求。");
            return TRUE;
        }
        // Channel and sender first: a refused message costs its refusal only.
        const auto admission = self->admit(head->channel, head->frame);
        if (admission.refusal) {
            reply.answer(*admission.refusal);
            return TRUE;
        }
        // The bytes in a ring are copied out here, before any answer lets
        // the web process reuse their slot.
        auto read = pageBodyFrom(*head, &self->rings_, admission.bodyBytes);
        // Too large is kept apart from unreadable, because the admission brings its own answer for
        // it.
        if (read.outcome == BodyRead::OverBudget) {
            reply.answer(admission.oversized);
            return TRUE;
        }
        if (read.outcome == BodyRead::Unreadable) {
            reply.error("未能处理此请求。");
            return TRUE;
        }
        if (read.fromRing)
            ++self->ringMessages_;
        // The handler gets a copy of the reply and may keep it to answer after this function has
        // returned. Without a handler the local copy is the last one, and its end sends the error.
        if (self->handler_)
            self->handler_(PageMessage{std::move(head->channel), std::move(read.body), std::move(head->frame)}, reply);
        return TRUE;
    });
}

gboolean PageChannelHost::ringHolderEnded(gint, GIOCondition, gpointer data) {
    return guardOr("page ring holder end", G_SOURCE_REMOVE, [&]() -> gboolean {
        auto* watch = static_cast<RingWatch*>(data);
        // Copied out of the watch, which the erase below destroys.
        PageChannelHost* self = watch->host;
        watch->source = 0;  // removed by returning G_SOURCE_REMOVE
        self->rings_.release(watch->id);
        // Destroying the watch also closes its end of the pipe. The id had to be read before this,
        // and `watch` must not be used after it.
        std::erase_if(self->ringWatches_, [watch](const auto& held) { return held.get() == watch; });
        return G_SOURCE_REMOVE;
    });
}

// Answers on every path through it: with a descriptor, id and size when a ring was made, otherwise
// with id 0 and size 0.
void PageChannelHost::makeRing(WebKitUserMessage* message) {
    GVariant* request = webkit_user_message_get_parameters(message);
    GUnixFDList* holder = webkit_user_message_get_fd_list(message);
    std::optional<SenderFrame> frame;
    if (request && g_variant_is_of_type(request, G_VARIANT_TYPE(LIRANO_BRIDGE_RING_REQUEST_TYPE)) && holder &&
        g_unix_fd_list_get_length(holder) == 1) {
        guint64 pageId = 0;
        gboolean isMain = FALSE;
        const char* origin = nullptr;
        g_variant_get(request, "(tb&s)", &pageId, &isMain, &origin);
        // A request naming another page than the view's leaves `frame` empty, which refuses the
        // ring below.
        if (view_ && pageId == webkit_web_view_get_page_id(view_))
            frame = senderFrameFrom(origin, isMain);
    }
    // Only a frame that may use the save channel, the one reader of ring
    // bytes, gets one; and only with the pipe that tells when it ended.
    GUnixFDList* descriptors = nullptr;
    std::uint32_t id = 0;
    // g_unix_fd_list_get returns a duplicate, which this function must close or give to a watch.
    // It is -1 when the frame is refused or the duplication fails.
    const int watched = frame && !admit("liranoSave", *frame).refusal ? g_unix_fd_list_get(holder, 0, nullptr) : -1;
    if (watched >= 0) {
        if (auto made = rings_.make(kRingBytes)) {
            auto watch = std::make_unique<RingWatch>();
            watch->host = this;
            watch->id = made->id;
            watch->fd = watched;
            watch->source = g_unix_fd_add(watched, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &PageChannelHost::ringHolderEnded, watch.get());
            // Moving the unique_ptr leaves the RingWatch at its address, so the pointer given to
            // the source stays valid as the vector grows.
            ringWatches_.push_back(std::move(watch));
            descriptors = g_unix_fd_list_new_from_array(&made->fd, 1);  // takes the descriptor
            id = made->id;
        } else {
            ::close(watched);
            if (!ringRefused_) {
                // The page goes on without one: its bytes travel in the messages.
                ringRefused_ = true;
                backendLog().write("web", LogLevel::Notice, "page channels: no shared byte ring for this view");
            }
        }
    }
    // Id 0 cannot be mistaken for a ring, since PageBytesRings numbers them from 1.
    GVariant* parameters = g_variant_new(LIRANO_BRIDGE_RING_REPLY_TYPE, id, descriptors ? kRingBytes : 0);
    webkit_user_message_send_reply(message, descriptors ? webkit_user_message_new_with_fd_list(
                                                              LIRANO_BRIDGE_RING_MESSAGE, parameters, descriptors)
                                                        : webkit_user_message_new(LIRANO_BRIDGE_RING_MESSAGE, parameters));
    // Drops this function's reference only, as the message holds its own. The mapping in rings_
    // outlasts the descriptor.
    if (descriptors)
        g_object_unref(descriptors);
}

}  // namespace lirano::gtk
