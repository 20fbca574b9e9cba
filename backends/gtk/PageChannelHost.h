#pragma once
// The UI process half of the page channels: receives the extension's user
// messages on the web view, turns the sender frame's serialised origin into
// protocol, host and port (opaque, blob, data, about and file origins come
// out empty, so no check can ever trust them), and answers each message
// exactly once through the user-message reply.
#include <webkit/webkit.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "GObjectPtr.h"
#include "PageBytesRings.h"
#include "platform/WebView.h"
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

// One pending reply. Every copy answers the same message; the first answer
// wins and later ones are ignored. A message nobody answered is answered
// with an error when the last copy goes, so the page's promise never hangs.
class PageReply {
public:
    explicit PageReply(WebKitUserMessage* message);
    void result(const Json& value) const;
    void error(const std::string& text) const;
    void nothing() const;
    // The core's reply value: its error, else its result, else nothing.
    void answer(const ScriptReplyValue& value) const;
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

// The extension's message parameters as the core's message, read within
// `budget`: nothing when they do not have the message's shape or the body
// cannot be read within it.
std::optional<PageMessage> pageMessageFrom(GVariant* parameters, guint64 viewPageId,
                                          const PageBytesRings* rings = nullptr,
                                          std::size_t budget = std::numeric_limits<std::size_t>::max());

class PageChannelHost {
public:
    using Handler = std::function<void(PageMessage, PageReply)>;
    // Admits or refuses a message by its channel and sender before its body
    // is read (and a web process's request for a ring, as the save channel's).
    using Admit = std::function<ScriptMessageAdmission(const std::string& channel, const SenderFrame&)>;
    // Connects to the web view's user-message-received signal. Without
    // `admit` every sender is admitted with a budget of kUnjudgedBodyBytes.
    PageChannelHost(WebKitWebView* view, Handler handler, Admit admit = {});
    ~PageChannelHost();
    PageChannelHost(const PageChannelHost&) = delete;
    PageChannelHost& operator=(const PageChannelHost&) = delete;
    // The shared byte rings this view's web processes have now.
    std::size_t sharedRings() const { return rings_.count(); }
    // The messages whose bytes were read from a ring.
    std::size_t ringMessages() const { return ringMessages_; }

    static constexpr std::size_t kUnjudgedBodyBytes = 16 << 20;

private:
    struct RingWatch;
    // Runs on the main thread for every user message of the web view.
    static gboolean received(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    // Runs on the main thread when the web process holding a ring ended.
    static gboolean ringHolderEnded(gint fd, GIOCondition condition, gpointer watch);
    // Answers a web process's request for a shared byte ring.
    void makeRing(WebKitUserMessage* message);
    ScriptMessageAdmission admit(const std::string& channel, const SenderFrame& frame) const;

    WebKitWebView* view_;
    PageBytesRings rings_;
    std::vector<std::unique_ptr<RingWatch>> ringWatches_;
    bool ringRefused_ = false;  // said once in the log
    std::size_t ringMessages_ = 0;
    gulong handlerId_ = 0;
    Handler handler_;
    Admit admit_;
};

}  // namespace lirano::gtk
