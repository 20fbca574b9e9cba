#include "PageMessageDecoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "web/PageMessageBytes.h"

namespace lirano::gtk {

namespace {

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

}  // namespace lirano::gtk
