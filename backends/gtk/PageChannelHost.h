#pragma once
// The UI process half of the page channels: receives the extension's user
// messages on the web view, turns the sender frame's serialised origin into
// protocol, host and port (opaque, blob, data, about and file origins come
// out empty, so no check can ever trust them), and answers each message
// exactly once through the user-message reply.
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PageBytesRings.h"
#include "support/Json.h"

namespace lirano::gtk {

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

// One pending reply. Every copy answers the same message; the first answer
// wins and later ones are ignored. A message nobody answered is answered
// with an error when the last copy goes, so the page's promise never hangs.
class PageReply {
public:
    explicit PageReply(WebKitUserMessage* message);
    void result(const Json& value) const;
    void error(const std::string& text) const;
    void nothing() const;
    bool answered() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

struct PageMessage {
    std::string channel;
    std::optional<Json> body;  // nothing when the page sent no body
    SenderFrame frame;
};

// The extension's message parameters as the core's message: nothing when
// they do not have the message's shape or the body cannot be read (the page
// gets an error then). `viewPageId` is the page the receiving view shows.
std::optional<PageMessage> pageMessageFrom(GVariant* parameters, guint64 viewPageId,
                                          const PageBytesRings* rings = nullptr);

class PageChannelHost {
public:
    using Handler = std::function<void(PageMessage, PageReply)>;
    // Connects to the web view's user-message-received signal.
    PageChannelHost(WebKitWebView* view, Handler handler);
    ~PageChannelHost();
    PageChannelHost(const PageChannelHost&) = delete;
    PageChannelHost& operator=(const PageChannelHost&) = delete;
    // The shared byte rings this view's web processes asked for and got.
    std::size_t sharedRings() const { return rings_.count(); }

private:
    // Runs on the main thread for every user message of the web view.
    static gboolean received(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    // Answers a web process's request for a shared byte ring.
    void makeRing(WebKitUserMessage* message);

    WebKitWebView* view_;
    PageBytesRings rings_;
    bool ringRefused_ = false;  // said once in the log
    gulong handlerId_ = 0;
    Handler handler_;
};

}  // namespace lirano::gtk
