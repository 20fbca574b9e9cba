// Hostile messages from a web process, as the UI process receives them: any
// bytes read as the extension's message parameters (half the inputs in the
// GVariant text form, which reaches every shape quickly), turned into the
// core's message, with one shared ring of the view's to read ranges of; and
// messages made around large typed arrays (up to 16 MiB) nested up to past
// the deepest tree a body may have, read within a channel's budget.
// Nothing may crash or throw; a sender is either untrusted
// (no protocol) or has a protocol, a host and a port in range; a body is read
// only within its budget; once the core has put its texts back, bytes remain
// only where the save channel reads them and the core's view of a body is
// never more than a small multiple of what was sent (no member per byte); a
// body converts back to the same tree and again to the same body.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

// What the core makes of a body: a small multiple of what was sent.
void checkRestoredCost(const std::string& channel, const Json& body, std::size_t sentBytes) {
    ScriptMessage seen{channel, body, {}};
    restoreTextsFromBytes(seen);
    check(!holdsBytesForTexts(seen));
    check(compactJson(seen.body).size() <= 16 * sentBytes + 64);
}

// A message around one typed array of `length` bytes, `depth` containers
// down (arrays and objects in turn, as `shape` says), on one of the channels.
GVariantPtr nestedMessage(std::size_t length, int depth, std::uint8_t shape, const char* channel) {
    std::vector<std::uint8_t> bytes(length, 0x5a);
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    if (!(shape & 1))
        value = g_variant_new_tuple(&value, 1);  // a Uint8Array, else the bytes of a base64 text
    for (int level = 0; level < depth; ++level) {
        if ((shape >> (level % 7 + 1)) & 1) {
            GVariantBuilder items;
            g_variant_builder_init(&items, G_VARIANT_TYPE("av"));
            g_variant_builder_add(&items, "v", value);
            g_variant_builder_add(&items, "v", g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr));
            value = g_variant_builder_end(&items);
        } else {
            GVariantBuilder members;
            g_variant_builder_init(&members, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&members, "{sv}", level == depth - 1 ? "data" : "inner", value);
            g_variant_builder_add(&members, "{sv}", "op", g_variant_new_string("chunk"));
            value = g_variant_builder_end(&members);
        }
    }
    return GVariantPtr(g_variant_ref_sink(g_variant_new(LIRANO_BRIDGE_MESSAGE_TYPE, guint64{1}, guint64{1}, TRUE,
                                                        "http://127.0.0.1:1", channel, value, "")));
}

void fuzzNested(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return;
    static const char* const channels[] = {"liranoSave", "liranoInterfaceLocale", "liranoCapture", "liranoUninstall",
                                           "liranoSongbook"};
    static const std::size_t budgets[] = {1048576, 4096, 16384, 16384, 131072};
    const std::size_t which = data[1] % 5;
    const int depth = data[2] % (LIRANO_BRIDGE_MAX_DEPTH + 4);
    // Up to 16 MiB, most inputs small so that runs stay quick.
    const std::size_t length = data[3] < 240 ? (std::size_t{data[3]} << 8 | data[4]) : std::size_t{data[4]} << 16;
    const auto parameters = nestedMessage(length, depth, data[0], channels[which]);
    const auto head = pageMessageHeadFrom(parameters.get(), 1);
    check(head.has_value());
    check(head->frame.protocol == "http" && head->frame.port == 1 && head->channel == channels[which]);
    const std::size_t budget = budgets[which];
    const auto read = pageBodyFrom(*head, &rings(), budget);
    if (head->sentBytes > budget) {
        check(read.outcome == BodyRead::OverBudget && !read.body);
        return;
    }
    if (depth > LIRANO_BRIDGE_MAX_DEPTH + 1) {
        check(read.outcome == BodyRead::Unreadable);
        return;
    }
    // GVariant itself gives up on trees some forty containers deep (its
    // own nesting limit); the page then gets an error, never a partial body.
    check(read.outcome == BodyRead::Read || (depth > 32 && read.outcome == BodyRead::Unreadable));
    if (read.outcome == BodyRead::Read)
        checkRestoredCost(head->channel, *read.body, head->sentBytes);
    else
        check(!read.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    if ((flags & 0x18) == 0x18) {
        fuzzNested(data, size);
        return 0;
    }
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
    const auto head = pageMessageHeadFrom(parameters.get(), pageId);
    check(head.has_value());
    // Within a budget below what was sent, nothing is read at all.
    if (head->sentBytes > 0)
        check(pageBodyFrom(*head, &rings(), head->sentBytes - 1).outcome == BodyRead::OverBudget);
    checkSender(message->frame);
    if (!(flags & 4))
        check(message->frame.protocol.empty() && !message->frame.isMainFrame);
    if (!message->body)
        return 0;
    const Json& body = *message->body;
    (void)compactJson(body);
    // What the core sees: bytes only where the save channel reads them, at
    // a small multiple of what was sent (a ring range stands for its bytes
    // in fewer characters than its own place in the tree).
    checkRestoredCost(message->channel, body, head->sentBytes);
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
