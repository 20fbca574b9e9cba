#include "PageChannelHost.h"

#include <array>
#include <atomic>

#include "BridgeProtocol.h"
#include "CallbackGuard.h"
#include "GObjectPtr.h"
#include "GlibLog.h"

namespace lirano::gtk {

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
bool PageReply::answered() const { return state_->answered; }

PageChannelHost::PageChannelHost(WebKitWebView* view, Handler handler) : view_(view), handler_(std::move(handler)) {
    handlerId_ = g_signal_connect(view_, "user-message-received", G_CALLBACK(&PageChannelHost::received), this);
    // The window may destroy the view first; the pointer then clears itself.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

PageChannelHost::~PageChannelHost() {
    if (!view_)
        return;
    g_signal_handler_disconnect(view_, handlerId_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

gboolean PageChannelHost::received(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    return guardOr("page channel message", FALSE, [&]() -> gboolean {
        auto* self = static_cast<PageChannelHost*>(data);
        const char* name = webkit_user_message_get_name(message);
        if (!name || std::string(name) != LIRANO_BRIDGE_MESSAGE)
            return FALSE;
        PageReply reply(message);
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(LIRANO_BRIDGE_MESSAGE_TYPE))) {
            reply.error("未能处理此请求。");
            return TRUE;
        }
        guint64 pageId = 0, frameId = 0;
        gboolean isMain = FALSE;
        const char *origin = nullptr, *channel = nullptr, *body = nullptr;
        g_variant_get(parameters, "(ttb&s&s&s)", &pageId, &frameId, &isMain, &origin, &channel, &body);
        (void)frameId;
        PageMessage page;
        page.channel = channel;
        // A message that claims another page than the one this view shows
        // cannot be placed; it keeps an untrusted, empty sender.
        if (pageId == webkit_web_view_get_page_id(view))
            page.frame = senderFrameFrom(origin, isMain);
        if (*body) {
            auto parsed = parseJson(body);
            if (!parsed) {
                reply.error("未能处理此请求。");
                return TRUE;
            }
            page.body = std::move(*parsed);
        }
        if (self->handler_)
            self->handler_(std::move(page), reply);
        return TRUE;
    });
}

}  // namespace lirano::gtk
