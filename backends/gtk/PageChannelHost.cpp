#include "PageChannelHost.h"

#include <array>
#include <atomic>
#include <cstring>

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

namespace {

// Standard base64 with padding, two output characters per table lookup:
// the text comes back exactly as the page wrote it, at memory speed.
void encodeBase64Into(std::string_view bytes, std::string& out) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const auto pairs = [] {
        std::array<char, 8192> table{};
        for (int i = 0; i < 4096; ++i) {
            table[2 * i] = kAlphabet[i >> 6];
            table[2 * i + 1] = kAlphabet[i & 63];
        }
        return table;
    }();
    out.resize((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* to = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, to += 4) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(to, &pairs[2 * (v >> 12)], 2);
        std::memcpy(to + 2, &pairs[2 * (v & 4095)], 2);
    }
    if (const std::size_t rest = bytes.size() - i) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (rest == 2)
            v |= std::uint32_t(in[i + 1]) << 8;
        to[0] = kAlphabet[(v >> 18) & 63];
        to[1] = kAlphabet[(v >> 12) & 63];
        to[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        to[3] = '=';
    }
}

}  // namespace

std::optional<Json> jsonFromVariant(GVariant* value, int depth) {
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
        gsize length = 0;
        const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &length, 1));
        if (length == 0)
            return std::nullopt;
        Json text = std::string();
        encodeBase64Into(std::string_view(bytes, length), text.get_ref<std::string&>());
        return text;
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE("av"))) {
        Json array = Json::array();
        const gsize count = g_variant_n_children(value);
        for (gsize i = 0; i < count; ++i) {
            GVariantPtr item(g_variant_get_child_value(value, i));
            GVariantPtr inner(g_variant_get_variant(item.get()));
            auto converted = jsonFromVariant(inner.get(), depth + 1);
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
            auto converted = jsonFromVariant(member, depth + 1);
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
        const char *origin = nullptr, *channel = nullptr, *json = nullptr;
        GVariant* tree = nullptr;
        g_variant_get(parameters, "(ttb&s&sv&s)", &pageId, &frameId, &isMain, &origin, &channel, &tree, &json);
        GVariantPtr ownedTree(tree);
        (void)frameId;
        PageMessage page;
        page.channel = channel;
        // A message that claims another page than the one this view shows
        // cannot be placed; it keeps an untrusted, empty sender.
        if (pageId == webkit_web_view_get_page_id(view))
            page.frame = senderFrameFrom(origin, isMain);
        std::optional<Json> body;
        if (*json)
            body = parseJson(json);
        else if (!g_variant_is_of_type(tree, G_VARIANT_TYPE_UNIT))
            body = jsonFromVariant(tree);
        else
            body = Json();  // no body at all
        if (!body) {
            reply.error("未能处理此请求。");
            return TRUE;
        }
        if (*json || !g_variant_is_of_type(tree, G_VARIANT_TYPE_UNIT))
            page.body = std::move(*body);
        if (self->handler_)
            self->handler_(std::move(page), reply);
        return TRUE;
    });
}

}  // namespace lirano::gtk
