/*
 * Stands in for the engine's web view and makes the real one on the first load, script or data
 * removal, or when engineView is called directly. Those calls forward to the view engineView
 * returns and answer for themselves when it is null. url and isLoading look only at a view that
 * already exists, so asking for state never starts the engine. The delegate is also kept here,
 * because it may arrive before the view does.
 */
#include "DeferredWebView.h"

#include <glib.h>

#include "CallbackGuard.h"

namespace lirano::gtk {

namespace {

const char* const kMissingEngine = "the web engine is not available";

}  // namespace

DeferredWebView::DeferredWebView(Factory factory, std::function<Error()> unavailable)
    : factory_(std::move(factory)), unavailable_(std::move(unavailable)) {}

EngineWebView* DeferredWebView::engineView() {
    if (!view_ && factory_) {
        // The factory is cleared before it runs, so it is called at most once: a null result is
        // final, and a nested engineView call finds nothing to run.
        auto factory = std::move(factory_);
        factory_ = nullptr;
        view_ = factory();
        if (view_ && delegate_)
            view_->setDelegate(delegate_);
    }
    return view_.get();
}

void DeferredWebView::setDelegate(std::shared_ptr<WebViewDelegate> delegate) {
    delegate_ = std::move(delegate);
    if (view_)
        view_->setDelegate(delegate_);
}

void DeferredWebView::load(const Url& url, double timeoutSeconds) {
    if (auto* view = engineView()) {
        view->load(url, timeoutSeconds);
        return;
    }
    if (!delegate_)
        return;
    // Reported from the main loop, as the engine reports its own failures,
    // never from inside the caller's load.
    struct Failure {
        std::shared_ptr<WebViewDelegate> delegate;
        Error error;
    };
    // The idle source owns this object and its delegate reference, so the report does not depend
    // on this view still existing. The destroy notify frees it.
    auto* failure = new Failure{delegate_, unavailable_ ? unavailable_() : Error::make("LiranoWebEngine", 1, kMissingEngine)};
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        guard("web view without engine", [&] {
            auto* failure = static_cast<Failure*>(data);
            failure->delegate->didFailProvisionalNavigation(failure->error);
        });
        return G_SOURCE_REMOVE;
    }, failure, [](gpointer data) { delete static_cast<Failure*>(data); });
}

std::optional<Url> DeferredWebView::url() const { return view_ ? view_->url() : std::nullopt; }

bool DeferredWebView::isLoading() const { return view_ && view_->isLoading(); }

void DeferredWebView::evaluateJavaScript(const std::string& script, std::function<void(Result<Json>)> completion) {
    if (auto* view = engineView()) {
        view->evaluateJavaScript(script, std::move(completion));
        return;
    }
    // Unlike a failed load, this answers before the call returns.
    if (completion)
        completion(fail("LiranoWebEngine", 1, kMissingEngine));
}

void DeferredWebView::removeWebsiteData(std::function<void(std::vector<std::filesystem::path>)> completion) {
    if (auto* view = engineView()) {
        view->removeWebsiteData(std::move(completion));
        return;
    }
    // Without an engine no page ever kept anything this run.
    if (completion)
        completion({});
}

}  // namespace lirano::gtk
