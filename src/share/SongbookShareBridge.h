#pragma once
// The songbook channel "liranoSongbook": the page asks to share audio it has
// prepared on the local service. The bridge checks the request, fetches the
// audio (no redirect followed), verifies its length and digest, writes it and
// its licence notice into a private temporary folder, and opens the system
// share picker beside the web view. The folders are removed when the
// application terminates or the bridge goes away.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ApplicationEvents.h"
#include "platform/Platform.h"
#include "platform/WebView.h"
#include "share/SongbookShareRequest.h"

namespace lirano {

class SongbookShareBridge : public std::enable_shared_from_this<SongbookShareBridge> {
public:
    // Yields the application's current web view, nothing once the application is gone.
    using ViewProvider = std::function<std::shared_ptr<WebView>()>;

    // Registers for the will-terminate notification, holding the bridge weakly.
    static std::shared_ptr<SongbookShareBridge> create(ViewProvider view, Platform platform);
    ~SongbookShareBridge();
    SongbookShareBridge(const SongbookShareBridge&) = delete;
    SongbookShareBridge& operator=(const SongbookShareBridge&) = delete;

    // Main thread. One share request; the reply comes exactly once, at once or
    // after the fetch.
    // The refusal of a sender the channel never serves, else the body's budget.
    ScriptMessageAdmission admit(const FrameInfo& frame) const;
    void userContentControllerDidReceive(const ScriptMessage& message, ScriptReply reply);
    // Removes every share folder made so far (ignoring failures).
    void cleanup();

    // Stored state, in declaration order.
    ViewProvider view;
    std::vector<std::filesystem::path> folders;
    bool busy = false;
    std::optional<ApplicationEvents::Token> termination;

private:
    SongbookShareBridge(ViewProvider view, Platform platform);
    void verify(Result<HttpResponse> answer, const SongbookShareRequest& request, const std::shared_ptr<WebView>& seen,
                ScriptReply reply);
    void present(std::string data, const SongbookShareRequest& request, const std::shared_ptr<WebView>& webView,
                 ScriptReply reply);

    Platform platform_;
};

}  // namespace lirano
