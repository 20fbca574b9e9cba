#pragma once
// The WebView port while the engine is still on its way: the application
// object gets its web view at once, and the engine's view behind it is made
// once the web engine module is loaded (after the launch screen's first
// frame), or at once when a call needs it (a load, a script). The delegate
// set before goes to the engine's view.
#include <functional>
#include <memory>

#include "WebEngine.h"

namespace lirano::gtk {

class DeferredWebView final : public WebView {
public:
    // Makes the engine's view; null when there is no engine.
    using Factory = std::function<std::shared_ptr<EngineWebView>()>;
    // `unavailable` says why there is no view when the factory made none
    // (without it: the engine is missing).
    explicit DeferredWebView(Factory factory, std::function<Error()> unavailable = {});

    void setDelegate(std::shared_ptr<WebViewDelegate> delegate) override;
    // Without an engine the load fails as a provisional navigation would,
    // so the application shows the failure and offers to reconnect.
    void load(const Url& url, double timeoutSeconds) override;
    std::optional<Url> url() const override;
    bool isLoading() const override;
    void evaluateJavaScript(const std::string& script, std::function<void(Result<Json>)> completion) override;
    void removeWebsiteData(std::function<void(std::vector<std::filesystem::path>)> completion) override;

    // Main thread. The engine's view, made now if it was not yet; null
    // when the engine cannot be loaded.
    EngineWebView* engineView();
    bool created() const { return view_ != nullptr; }

private:
    Factory factory_;
    std::function<Error()> unavailable_;
    std::shared_ptr<WebViewDelegate> delegate_;
    std::shared_ptr<EngineWebView> view_;
};

}  // namespace lirano::gtk
