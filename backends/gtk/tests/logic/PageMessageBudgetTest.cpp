// A page message's body is read only within its channel's budget, counted as
// the extension sent it: its tree or JSON text, the size of a body it did not
// send, and the ranges of the rings it names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "BridgeProtocol.h"
#include "GObjectPtr.h"
#include "PageChannelHost.h"

namespace lirano::gtk {
namespace {

// g_variant_new takes over the floating tree, and g_variant_ref_sink turns the new message's
// floating reference into the one GVariantPtr holds. Without a tree an empty tuple fills its
// place, and the body is then the JSON text, if there is any. The leading 7 is the number the test
// later passes to pageMessageHeadFrom.
GVariantPtr message(GVariant* tree, const char* json = "") {
    return GVariantPtr(g_variant_ref_sink(
        g_variant_new(LIRANO_BRIDGE_MESSAGE_TYPE, guint64{7}, guint64{1}, TRUE, "http://127.0.0.1:8123", "liranoSave",
                      tree ? tree : g_variant_new_tuple(nullptr, 0), json)));
}

// Builds a dictionary with one member. The result is still floating, so it should go straight into
// message(), which takes ownership.
GVariant* object(const char* key, GVariant* value) {
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&members, "{sv}", key, value);
    return g_variant_builder_end(&members);
}

TEST(PageMessageBudget, ABodyIsReadOnlyWithinItsBudget) {
    PageBytesRings rings;
    // The ring is made before the cases because two of them name its id in their bodies.
    auto ring = rings.make(std::uint64_t{LIRANO_BRIDGE_RING_SLOTS} * LIRANO_BRIDGE_RING_SLOT_BYTES);
    ASSERT_TRUE(ring);
    ::close(ring->fd);
    // 5000 characters exceed the 4096 budget both as a string in the tree and, with two quotes
    // added, as 5002 characters of JSON text.
    const std::string text(5000, 'x');
    struct Case {
        const char* label;
        GVariantPtr parameters;
        std::size_t budget;
        BodyRead outcome;
        bool fromRing;
    };
    // An oversized marker carries only a size: 64 << 20 is 67108864, above the 1048576 budget, so
    // it is OverBudget. A marker claiming 10 would have fitted and is Unreadable. Ring ranges
    // count by their length: 65536 fits into 1048576, while 262144 does not fit into 131072.
    Case cases[] = {
        {"a small tree", message(object("op", g_variant_new_string("chunk"))), 4096, BodyRead::Read, false},
        {"a tree over the budget", message(object("op", g_variant_new_string(text.c_str()))), 4096,
         BodyRead::OverBudget, false},
        {"JSON text over the budget", message(nullptr, ("\"" + text + "\"").c_str()), 4096, BodyRead::OverBudget, false},
        {"JSON text within it", message(nullptr, "{\"op\":\"x\"}"), 4096, BodyRead::Read, false},
        {"a body too large to send", message(g_variant_new(LIRANO_BRIDGE_OVERSIZED_TYPE, guint64{64} << 20)), 1048576,
         BodyRead::OverBudget, false},
        {"a size that claims to be small", message(g_variant_new(LIRANO_BRIDGE_OVERSIZED_TYPE, guint64{10})), 1048576,
         BodyRead::Unreadable, false},
        {"a ring range within the budget",
         message(object("data", g_variant_new(LIRANO_BRIDGE_RING_BYTES_TYPE, ring->id, guint64{0}, guint64{65536}))),
         1048576, BodyRead::Read, true},
        {"a ring range beyond what is left of it",
         message(object("data", g_variant_new(LIRANO_BRIDGE_RING_BYTES_TYPE, ring->id, guint64{0}, guint64{262144}))),
         131072, BodyRead::OverBudget, false},
        {"no body at all", message(nullptr), 4096, BodyRead::Read, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The head is read first and has no budget of its own, so the channel and the frame are
        // known even when the body is then refused.
        auto head = pageMessageHeadFrom(c.parameters.get(), 7);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->channel, "liranoSave");
        EXPECT_EQ(head->frame.port, 8123);
        const auto read = pageBodyFrom(*head, &rings, c.budget);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.fromRing, c.fromRing);
        // Only BodyRead::Read may come with a body; neither refusal hands out a partial one.
        if (read.outcome != BodyRead::Read) {
            EXPECT_FALSE(read.body);
        }
    }
}

}  // namespace
}  // namespace lirano::gtk
