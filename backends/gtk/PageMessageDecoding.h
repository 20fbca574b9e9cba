#pragma once
// How the UI process reads the extension's page messages: the sender
// frame's serialised origin as protocol, host and port (opaque, blob, data,
// about and file origins come out empty, so no check can ever trust them),
// and the body, from its GVariant tree or JSON text, as the core's JSON.
#include <webkit/webkit.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "BridgeProtocol.h"
#include "GObjectPtr.h"
#include "PageBytesRings.h"
#include "support/Json.h"

namespace lirano::gtk {

// A ring's size, which is also the most one message may copy out of the
// rings: a sound extension names each slot at most once a message.
inline constexpr std::uint64_t kRingBytes = std::uint64_t{LIRANO_BRIDGE_RING_SLOTS} * LIRANO_BRIDGE_RING_SLOT_BYTES;

// What the UI process knows of the frame that sent a message.
struct SenderFrame {
    bool isMainFrame = false;
    std::string protocol;  // empty for an origin that can never be trusted
    std::string host;
    int port = 0;          // 0 for the scheme's default port, as WebKit reports it
};

// A page message body sent as a GVariant tree (the shapes are in
// BridgeProtocol.h); nothing for any other shape. Bytes ("ay") become a JSON
// binary value, which the core reads as their canonical base64 text; a
// Uint8Array's ("(ay)", or a range of one of `rings`) a binary value the
// core reads as the array. A range outside every ring, or beyond what the
// reader may still copy, is no body.
std::optional<Json> jsonFromVariant(GVariant* value, PageBytesRings::Reader* rings = nullptr, int depth = 0);

// Reads a frame's serialised origin ("http://127.0.0.1:8123", "null"…).
SenderFrame senderFrameFrom(const std::string& serialisedOrigin, bool isMainFrame);

// What the UI process reads of a message before its body: enough to admit
// or refuse it by channel and sender without converting or copying anything.
// It points into the message parameters, which must outlive it.
struct PageMessageHead {
    std::string channel;
    SenderFrame frame;
    GVariantPtr tree;       // the body as a tree ("()" for none or JSON text)
    const char* json = "";  // the body as JSON text, or empty
    // The body's size as the extension sent it; ranges of the rings come on top.
    std::size_t sentBytes = 0;
};

// The head of the extension's message parameters; nothing when they do not
// have the message's shape. `viewPageId` is the page the receiving view
// shows: a message that claims another keeps an untrusted, empty sender.
std::optional<PageMessageHead> pageMessageHeadFrom(GVariant* parameters, guint64 viewPageId);

enum class BodyRead { Read, Unreadable, OverBudget };
struct PageBody {
    BodyRead outcome = BodyRead::Unreadable;
    std::optional<Json> body;  // nothing when the page sent no body
    bool fromRing = false;     // some of its bytes were read from a ring
};
// The body of an admitted message, at most `budget` bytes as sent, ranges of
// the rings included (never more than one ring's size).
PageBody pageBodyFrom(const PageMessageHead& head, const PageBytesRings* rings, std::size_t budget);

struct PageMessage {
    std::string channel;
    std::optional<Json> body;  // nothing when the page sent no body
    SenderFrame frame;
};

// The extension's message parameters as the core's message, read within
// `budget`: nothing when they do not have the message's shape or the body
// cannot be read within it.
std::optional<PageMessage> pageMessageFrom(GVariant* parameters, guint64 viewPageId,
                                          const PageBytesRings* rings = nullptr,
                                          std::size_t budget = std::numeric_limits<std::size_t>::max());

}  // namespace lirano::gtk
