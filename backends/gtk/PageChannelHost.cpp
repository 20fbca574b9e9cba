#include "PageChannelHost.h"

#include <array>
#include <atomic>
#include <cstring>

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
#include "web/PageMessageBytes.h"

namespace lirano::gtk {

namespace {

// A ring's size, which is also the most one message may copy out of the
// rings: a sound extension names each slot at most once a message.
constexpr std::uint64_t kRingBytes = std::uint64_t{LIRANO_BRIDGE_RING_SLOTS} * LIRANO_BRIDGE_RING_SLOT_BYTES;

// The bytes of an "ay" value as a JSON binary value.
Json binaryOf(GVariant* bytes, std::optional<std::uint64_t> subtype = std::nullopt) {
    gsize length = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &length, 1));
    Json::binary_t::container_type copy(data, data + length);
    return subtype ? Json::binary(std::move(copy), *subtype) : Json::binary(std::move(copy));
}

}  // namespace

SenderFrame senderFrameFrom(const std::string& serialisedOrigin, bool isMainFrame) {
    SenderFrame frame;
    frame.isMainFrame = isMainFrame;
    if (serialisedOrigin.empty() || serialisedOrigin == "null")
        return frame;
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(serialisedOrigin.c_str());
    if (!origin)
        return frame;
    const gchar* protocol = webkit_security_origin_get_protocol(origin);
    const gchar* host = webkit_security_origin_get_host(origin);
    const std::string protocolText = protocol ? protocol : "";
    // Origins of these schemes carry no host of their own; WebKit answers
    // them with a bare protocol. None of them is ever a trusted sender.
    static constexpr std::array<const char*, 6> hostless{"blob", "data", "about", "file", "javascript", ""};
    bool opaque = !host || !*host;
    for (const char* scheme : hostless)
        opaque = opaque || protocolText == scheme;
    if (!opaque) {
        frame.protocol = protocolText;
        frame.host = host;
        frame.port = webkit_security_origin_get_port(origin);
    }
    webkit_security_origin_unref(origin);
    return frame;
}

std::optional<Json> jsonFromVariant(GVariant* value, PageBytesRings::Reader* rings, int depth) {
    if (!value || depth > LIRANO_BRIDGE_MAX_DEPTH + 1)
        return std::nullopt;
    const GVariantType* type = g_variant_get_type(value);
    if (g_variant_type_is_maybe(type)) {
        if (g_variant_n_children(value) != 0)
            return std::nullopt;
        return Json(nullptr);
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN))
        return Json(static_cast<bool>(g_variant_get_boolean(value)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64))
        return Json(static_cast<std::int64_t>(g_variant_get_int64(value)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE))
        return Json(g_variant_get_double(value));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
        gsize length = 0;
        const gchar* text = g_variant_get_string(value, &length);
        return Json(std::string(text, length));
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTESTRING)) {
        // The bytes of a canonical base64 text, handed on as they are: the
        // core reads them as that text, and the save channel's chunks need
        // no decoding at all.
        return binaryOf(value);
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE(LIRANO_BRIDGE_TYPED_BYTES_TYPE))) {
        GVariantPtr inner(g_variant_get_child_value(value, 0));
        return binaryOf(inner.get(), kTypedArrayBytes);
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE(LIRANO_BRIDGE_RING_BYTES_TYPE))) {
        guint32 ring = 0;
        guint64 offset = 0, length = 0;
        g_variant_get(value, "(utt)", &ring, &offset, &length);
        auto bytes = rings ? rings->copy(ring, offset, length) : std::nullopt;
        if (!bytes)
            return std::nullopt;
        return Json::binary(std::move(*bytes), kTypedArrayBytes);
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE("av"))) {
        Json array = Json::array();
        const gsize count = g_variant_n_children(value);
        for (gsize i = 0; i < count; ++i) {
            GVariantPtr item(g_variant_get_child_value(value, i));
            GVariantPtr inner(g_variant_get_variant(item.get()));
            auto converted = jsonFromVariant(inner.get(), rings, depth + 1);
            if (!converted)
                return std::nullopt;
            array.push_back(std::move(*converted));
        }
        return array;
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE("a{sv}"))) {
        Json object = Json::object();
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        const gchar* key = nullptr;
        GVariant* member = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &key, &member)) {
            GVariantPtr owned(member);
            auto converted = jsonFromVariant(member, rings, depth + 1);
            if (!converted)
                return std::nullopt;
            object[key] = std::move(*converted);
        }
        return object;
    }
    return std::nullopt;
}

struct PageReply::State {
    explicit State(WebKitUserMessage* m) : message(retained(m)) {}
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
        if (source)
            g_source_remove(source);
        if (fd >= 0)
            ::close(fd);
    }
};

PageChannelHost::~PageChannelHost() {
    ringWatches_.clear();
    if (!view_)
        return;
    g_signal_handler_disconnect(view_, handlerId_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

std::optional<PageMessageHead> pageMessageHeadFrom(GVariant* parameters, guint64 viewPageId) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(LIRANO_BRIDGE_MESSAGE_TYPE)))
        return std::nullopt;
    guint64 pageId = 0, frameId = 0;
    gboolean isMain = FALSE;
    const char *origin = nullptr, *channel = nullptr, *json = nullptr;
    GVariant* tree = nullptr;
    g_variant_get(parameters, "(ttb&s&sv&s)", &pageId, &frameId, &isMain, &origin, &channel, &tree, &json);
    (void)frameId;
    PageMessageHead head;
    head.tree.reset(tree);
    head.channel = channel;
    head.json = json;
    // Measured on the serialised form, which costs nothing to ask; a body
    // the extension found too large to send says how large it got.
    head.sentBytes = g_variant_get_size(tree) + std::strlen(json);
    if (g_variant_is_of_type(tree, G_VARIANT_TYPE(LIRANO_BRIDGE_OVERSIZED_TYPE))) {
        guint64 claimed = 0;
        g_variant_get(tree, LIRANO_BRIDGE_OVERSIZED_TYPE, &claimed);
        head.sentBytes = std::max<std::uint64_t>(head.sentBytes, claimed);
    }
    // A message that claims another page than the one this view shows
    // cannot be placed; it keeps an untrusted, empty sender.
    if (pageId == viewPageId)
        head.frame = senderFrameFrom(origin, isMain);
    return head;
}

PageBody pageBodyFrom(const PageMessageHead& head, const PageBytesRings* rings, std::size_t budget) {
    PageBody read;
    if (head.sentBytes > budget) {
        read.outcome = BodyRead::OverBudget;
        return read;
    }
    const bool noTree = g_variant_is_of_type(head.tree.get(), G_VARIANT_TYPE_UNIT);
    if (*head.json) {
        read.body = parseJson(head.json);
    } else if (!noTree) {
        // The rings may give at most what is left of the budget, and never
        // more than a ring's size: a sound extension names each slot once.
        std::optional<PageBytesRings::Reader> reader;
        if (rings)
            reader.emplace(*rings, std::min<std::uint64_t>(kRingBytes, budget - head.sentBytes));
        read.body = jsonFromVariant(head.tree.get(), reader ? &*reader : nullptr);
        read.fromRing = reader && reader->used();
        if (!read.body && reader && reader->exceeded()) {
            read.outcome = BodyRead::OverBudget;
            return read;
        }
    } else {
        read.outcome = BodyRead::Read;  // no body at all
        return read;
    }
    read.outcome = read.body ? BodyRead::Read : BodyRead::Unreadable;
    return read;
}

std::optional<PageMessage> pageMessageFrom(GVariant* parameters, guint64 viewPageId, const PageBytesRings* rings,
                                          std::size_t budget) {
    auto head = pageMessageHeadFrom(parameters, viewPageId);
    if (!head)
        return std::nullopt;
    auto read = pageBodyFrom(*head, rings, budget);
    if (read.outcome != BodyRead::Read)
        return std::nullopt;
    return PageMessage{std::move(head->channel), std::move(read.body), std::move(head->frame)};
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
        if (!name || std::string(name) != LIRANO_BRIDGE_MESSAGE)
            return FALSE;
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
        if (self->handler_)
            self->handler_(PageMessage{std::move(head->channel), std::move(read.body), std::move(head->frame)}, reply);
        return TRUE;
    });
}

gboolean PageChannelHost::ringHolderEnded(gint, GIOCondition, gpointer data) {
    return guardOr("page ring holder end", G_SOURCE_REMOVE, [&]() -> gboolean {
        auto* watch = static_cast<RingWatch*>(data);
        PageChannelHost* self = watch->host;
        watch->source = 0;  // removed by returning G_SOURCE_REMOVE
        self->rings_.release(watch->id);
        std::erase_if(self->ringWatches_, [watch](const auto& held) { return held.get() == watch; });
        return G_SOURCE_REMOVE;
    });
}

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
        if (view_ && pageId == webkit_web_view_get_page_id(view_))
            frame = senderFrameFrom(origin, isMain);
    }
    // Only a frame that may use the save channel, the one reader of ring
    // bytes, gets one; and only with the pipe that tells when it ended.
    GUnixFDList* descriptors = nullptr;
    std::uint32_t id = 0;
    const int watched = frame && !admit("liranoSave", *frame).refusal ? g_unix_fd_list_get(holder, 0, nullptr) : -1;
    if (watched >= 0) {
        if (auto made = rings_.make(kRingBytes)) {
            auto watch = std::make_unique<RingWatch>();
            watch->host = this;
            watch->id = made->id;
            watch->fd = watched;
            watch->source = g_unix_fd_add(watched, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &PageChannelHost::ringHolderEnded, watch.get());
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
    GVariant* parameters = g_variant_new(LIRANO_BRIDGE_RING_REPLY_TYPE, id, descriptors ? kRingBytes : 0);
    webkit_user_message_send_reply(message, descriptors ? webkit_user_message_new_with_fd_list(
                                                              LIRANO_BRIDGE_RING_MESSAGE, parameters, descriptors)
                                                        : webkit_user_message_new(LIRANO_BRIDGE_RING_MESSAGE, parameters));
    if (descriptors)
        g_object_unref(descriptors);
}

}  // namespace lirano::gtk
