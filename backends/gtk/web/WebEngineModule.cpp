// The web engine module: the web views of WebViewSetup served by GtkWebView
// (navigation, dialogs, permissions, downloads, the page channels), behind
// the interface of WebEngine.h. The program loads it once the launch
// screen's first frame is on screen; nothing before that links WebKit.
#include <gmodule.h>
#include <webkit/webkit.h>

#include <string_view>
#include <type_traits>

#include "GtkWebView.h"
#include "LazyLibrary.h"
#include "PageHooks.h"
#include "WebEngine.h"
#include "WebViewSetup.h"

namespace lirano::gtk {

namespace {

class ModuleWebView final : public EngineWebView {
public:
    ModuleWebView(std::shared_ptr<GtkWebView> view, std::shared_ptr<void> hooks)
        : hooks_(std::move(hooks)), view_(std::move(view)) {}

    void setDelegate(std::shared_ptr<WebViewDelegate> delegate) override { view_->setDelegate(std::move(delegate)); }
    void load(const Url& url, double timeoutSeconds) override { view_->load(url, timeoutSeconds); }
    std::optional<Url> url() const override { return view_->url(); }
    bool isLoading() const override { return view_->isLoading(); }
    void evaluateJavaScript(const std::string& script, std::function<void(Result<Json>)> completion) override {
        view_->evaluateJavaScript(script, std::move(completion));
    }
    void removeWebsiteData(std::function<void(std::vector<std::filesystem::path>)> completion) override {
        view_->removeWebsiteData(std::move(completion));
    }

    GtkWidget* widget() override { return GTK_WIDGET(view_->view()); }

    void performEditing(const std::string& action) override {
        const char* command = action == "undo:"    ? WEBKIT_EDITING_COMMAND_UNDO
                              : action == "cut:"   ? WEBKIT_EDITING_COMMAND_CUT
                              : action == "copy:"  ? WEBKIT_EDITING_COMMAND_COPY
                              : action == "paste:" ? WEBKIT_EDITING_COMMAND_PASTE
                              : action == "selectAll:" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                                                       : nullptr;
        if (command)
            webkit_web_view_execute_editing_command(view_->view(), command);
    }

private:
    std::shared_ptr<void> hooks_;  // watch the view, so they go after it
    std::shared_ptr<GtkWebView> view_;
};

class ModuleEngine final : public WebEngine {
public:
    std::shared_ptr<EngineWebView> createWebView(const WebViewOptions& options, MicrophoneQuestion askMicrophone) override {
        if (options.unfinishedSaves)
            followUnfinishedSaves(options.unfinishedSaves);
        if (options.missingLibrary)
            setMissingLibraryHandler(options.missingLibrary);
        auto view = std::make_shared<GtkWebView>(lirano::gtk::createWebView(options), std::move(askMicrophone));
        view->connect();
        if (options.persistentData)
            view->setDataFolders({options.dataDirectory, options.cacheDirectory});
        // The web process starts while the local service does; the first
        // load of the workspace then only loads.
        view->startWebProcess();
        auto hooks = attachPageHooks(view->view(), options);
        return std::make_shared<ModuleWebView>(std::move(view), std::move(hooks));
    }
};

}  // namespace

}  // namespace lirano::gtk

extern "C" G_MODULE_EXPORT lirano::gtk::WebEngine* lirano_web_engine_v1() {
    static lirano::gtk::ModuleEngine engine;
    return &engine;
}
static_assert(std::string_view(LIRANO_WEB_ENGINE_ENTRY) == "lirano_web_engine_v1");
static_assert(std::is_same_v<decltype(&lirano_web_engine_v1), LiranoWebEngineEntry>);
