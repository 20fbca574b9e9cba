#pragma once
// The UI process half of the page channels: receives the extension's user
// messages on the web view, reads them (PageMessageDecoding.h), and answers
// each message exactly once through the user-message reply.
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

#include "GObjectPtr.h"
#include "PageBytesRings.h"
#include "PageMessageDecoding.h"
#include "platform/WebView.h"
#include "support/Json.h"

namespace lirano::gtk {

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
