// Hostile messages from a web process, as the UI process receives them: any
// bytes read as the extension's message parameters (half the inputs in the
// GVariant text form, which reaches every shape quickly), turned into the
// core's message, with one shared ring of the view's to read ranges of.
// Nothing may crash or throw; a sender is either untrusted
// (no protocol) or has a protocol, a host and a port in range; once the core
// has put its texts back, bytes remain only where the save channel reads
// them; a body converts back to the same tree and again to the same body.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "BridgeProtocol.h"
#include "GObjectPtr.h"
#include "PageChannelHost.h"
#include "web/PageMessageBytes.h"

namespace {

using namespace lirano;
using namespace lirano::gtk;

void check(bool condition) {
    if (!condition)
        std::abort();
}

// The extension's encoding of a body, for the round trip.
GVariant* variantOf(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
    case Json::value_t::boolean:
        return g_variant_new_boolean(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return g_variant_new_int64(value.get<std::int64_t>());
    case Json::value_t::number_float:
        return g_variant_new_double(value.get<double>());
    case Json::value_t::string:
        return g_variant_new_string(value.get_ref<const std::string&>().c_str());
    case Json::value_t::binary: {
        const auto& bytes = value.get_binary();
        GVariant* array = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        return bytes.has_subtype() && bytes.subtype() == kTypedArrayBytes ? g_variant_new_tuple(&array, 1) : array;
    }
    case Json::value_t::array: {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("av"));
        for (const auto& item : value)
            g_variant_builder_add(&items, "v", variantOf(item));
        return g_variant_builder_end(&items);
    }
    case Json::value_t::object: {
        GVariantBuilder members;
        g_variant_builder_init(&members, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [key, member] : value.items())
            g_variant_builder_add(&members, "{sv}", key.c_str(), variantOf(member));
        return g_variant_builder_end(&members);
    }
    default:
        std::abort();
    }
}

// One ring of the view's, as a web process filled it; its id is 1.
const PageBytesRings& rings() {
    static const PageBytesRings* made = [] {
        auto* rings = new PageBytesRings;
        auto ring = rings->make(4096);
        if (!ring || ring->id != 1)
            std::abort();
        void* base = mmap(nullptr, ring->size, PROT_READ | PROT_WRITE, MAP_SHARED, ring->fd, 0);
        if (base == MAP_FAILED)
            std::abort();
        for (std::size_t i = 0; i < ring->size; ++i)
            static_cast<std::uint8_t*>(base)[i] = static_cast<std::uint8_t>(i * 7);
        munmap(base, ring->size);
        close(ring->fd);
        return rings;
    }();
    return *made;
}

void checkSender(const SenderFrame& frame) {
    if (frame.protocol.empty()) {
        check(frame.host.empty() && frame.port == 0);
        return;
    }
    check(!frame.host.empty());
    check(frame.port >= 0 && frame.port <= 65535);
    for (const char* never : {"blob", "data", "about", "file", "javascript"})
        check(frame.protocol != never);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

    GVariantPtr parameters;
    if (flags & 1) {
        parameters.reset(g_variant_parse(G_VARIANT_TYPE(LIRANO_BRIDGE_MESSAGE_TYPE), rest.c_str(), nullptr, nullptr, nullptr));
    } else {
        GBytes* bytes = g_bytes_new(rest.data(), rest.size());
        parameters.reset(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(LIRANO_BRIDGE_MESSAGE_TYPE), bytes, FALSE)));
        g_bytes_unref(bytes);
    }
    // The same text as a serialised origin, and as a body on its own.
    checkSender(senderFrameFrom(rest, flags & 2));
    if (!parameters)
        return 0;

    guint64 pageId = 0;
    g_variant_get_child(parameters.get(), 0, "t", &pageId);
    const auto message = pageMessageFrom(parameters.get(), flags & 4 ? pageId : pageId + 1, &rings());
    if (!message)
        return 0;
    checkSender(message->frame);
    if (!(flags & 4))
        check(message->frame.protocol.empty() && !message->frame.isMainFrame);
    if (!message->body)
        return 0;
    const Json& body = *message->body;
    (void)compactJson(body);
    // What the core sees: bytes only where the save channel reads them.
    ScriptMessage seen{message->channel, body, {}};
    restoreTextsFromBytes(seen);
    check(!holdsBytesForTexts(seen));
    // A body sent as JSON text has no tree to go back to.
    const char* json = nullptr;
    g_variant_get_child(parameters.get(), 6, "&s", &json);
    if (*json)
        return 0;
    GVariantPtr tree(g_variant_ref_sink(variantOf(body)));
    const auto again = jsonFromVariant(tree.get());
    check(again.has_value());
    check(compactJson(*again) == compactJson(body));
    return 0;
}
