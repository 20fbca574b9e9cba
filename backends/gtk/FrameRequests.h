#pragma once
// The frame behind a script dialog, a file chooser or a capture-device
// request, which WebKitGTK's signals do not name. The web process extension
// brackets every way a frame raises one (BridgeProtocol.h); a request belongs
// to the one frame whose bracket of its kind is open as it arrives, and to no
// frame (so it is refused) when none or several are.
#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <optional>

#include "PageChannelHost.h"

namespace lirano::gtk {

enum class FrameRequestKind { Dialog, Chooser, Media };

// The open brackets of one view. A page can open as many as it likes and
// leave some open (a frame removed while it waited): past the bound the
// oldest go, which can only make a request belong to no frame.
class FrameBrackets {
public:
    static constexpr std::size_t kMostOpen = 64;

    void begin(std::uint64_t token, FrameRequestKind kind, std::uint64_t frameId, SenderFrame frame);
    void end(std::uint64_t token, std::uint64_t frameId);
    // The frame a request of `kind` arriving now comes from, using up its
    // oldest bracket of that kind.
    std::optional<SenderFrame> take(FrameRequestKind kind);
    void clear() { open_.clear(); }
    std::size_t open() const { return open_.size(); }

private:
    struct Bracket {
        std::uint64_t token;
        FrameRequestKind kind;
        std::uint64_t frameId;
        SenderFrame frame;
    };
    static bool sameFrame(const Bracket& a, const Bracket& b);
    std::deque<Bracket> open_;
};

// Keeps a view's brackets from the extension's messages.
class FrameRequests {
public:
    explicit FrameRequests(WebKitWebView* view);
    ~FrameRequests();
    FrameRequests(const FrameRequests&) = delete;
    FrameRequests& operator=(const FrameRequests&) = delete;

    std::optional<SenderFrame> take(FrameRequestKind kind) { return brackets_.take(kind); }
    // The web process ended: nothing it opened is still raising anything.
    void clear() { brackets_.clear(); }

private:
    // Runs on the main thread for every user message of the web view.
    static gboolean received(WebKitWebView* view, WebKitUserMessage* message, gpointer self);

    WebKitWebView* view_;
    gulong handlerId_ = 0;
    FrameBrackets brackets_;
};

}  // namespace lirano::gtk
