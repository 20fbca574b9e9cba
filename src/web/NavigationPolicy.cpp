// What the web view may show, download or refuse, and what happens to
// requests for new windows: the view only ever shows the local origin, and
// links to the public web or to mail that the user clicked go to the system.
#include "app/MusicApplication.h"
#include "platform/Workspace.h"
#include "web/DownloadDelegate.h"

namespace lirano {
namespace {

constexpr double kPageLoadTimeoutSeconds = 60;

bool externalScheme(const Url& url) { return url.scheme() == "https" || url.scheme() == "mailto"; }

}  // namespace

bool MusicApplication::localBlob(const Url& url) const {
    // The scheme as written must be exactly "blob"; the rest is the creator's address.
    const std::string& text = url.text();
    if (url.scheme() != "blob" || text.rfind("blob:", 0) != 0)
        return false;
    const auto inner = Url::parse(std::string_view(text).substr(5));
    return inner && sameOrigin(*inner);
}

// Main thread: the engine asks before every navigation.
void MusicApplication::decidePolicyForNavigationAction(const NavigationAction& action,
                                                       std::function<void(NavigationPolicy)> decide) {
    if (!action.url) {
        decide(NavigationPolicy::Cancel);
        return;
    }
    const Url& url = *action.url;
    const bool blob = localBlob(url) && action.sourceFrame && trustedFrame(*action.sourceFrame);
    if (blob) {
        decide(NavigationPolicy::Download);
        return;
    }
    if (sameOrigin(url)) {
        decide(action.shouldPerformDownload ? NavigationPolicy::Download : NavigationPolicy::Allow);
        return;
    }
    // Only a link the user clicked may leave for the browser or the mail program.
    if (action.navigationType == NavigationType::LinkActivated && externalScheme(url) && platform().workspace)
        platform().workspace->openUrl(url.text());
    decide(NavigationPolicy::Cancel);
}

// Main thread: the engine asks before showing every response.
void MusicApplication::decidePolicyForNavigationResponse(const NavigationResponse& response,
                                                         std::function<void(NavigationPolicy)> decide) {
    if (!response.url) {
        decide(NavigationPolicy::Cancel);
        return;
    }
    if (sameOrigin(*response.url) || localBlob(*response.url)) {
        decide(response.canShowMIMEType ? NavigationPolicy::Allow : NavigationPolicy::Download);
        return;
    }
    decide(NavigationPolicy::Cancel);
}

// Main thread: the page asked for a new window; none is ever created.
void MusicApplication::createWebViewFor(const NavigationAction& action) {
    if (!action.url || action.targetFrame)
        return;
    const Url& url = *action.url;
    if (sameOrigin(url)) {
        if (browser)
            browser->load(url, kPageLoadTimeoutSeconds);
        return;
    }
    if (externalScheme(url) && platform().workspace)
        platform().workspace->openUrl(url.text());
}

// Main thread: a navigation or response became a download.
void MusicApplication::navigationDidBecomeDownload(const std::shared_ptr<WebDownload>& download) {
    if (download)
        download->setDelegate(std::make_shared<DownloadDelegate>(weak_from_this()));
}

}  // namespace lirano
