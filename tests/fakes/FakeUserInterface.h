#pragma once
// The user interface in tests: it records everything the core asks for,
// answers alerts and panels from a script (or leaves them pending for the
// test to answer), and lets a test fire the web view's events.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/UserInterface.h"

namespace lirano::testing {

class FakeWindow final : public Window {
public:
    WindowSpec spec;
    std::string currentTitle;
    std::optional<WindowSize> minimumSize;
    int centred = 0;
    int broughtToFront = 0;

    void setTitle(const std::string& title) override { currentTitle = title; }
    std::string title() const override { return currentTitle; }
    void setMinimumSize(WindowSize size) override { minimumSize = size; }
    void center() override { ++centred; }
    void makeKeyAndOrderFront() override { ++broughtToFront; }
    void onCloseRequest(std::function<void()> handler) override { closeHandler_ = std::move(handler); }
    // The user clicks the close button.
    void requestClose() {
        if (closeHandler_)
            closeHandler_();
    }

private:
    std::function<void()> closeHandler_;
};

class FakeWebView final : public WebView {
public:
    struct Load {
        Url url;
        double timeoutSeconds;
    };
    struct Evaluation {
        std::string script;
        bool wantsResult;
    };

    WebViewConfiguration configuration;
    std::vector<Load> loads;
    std::vector<Evaluation> evaluations;
    std::optional<Url> currentUrl;
    bool loading = false;
    // Answers evaluateJavaScript when set; otherwise scripts answer null.
    std::function<Result<Json>(const std::string&)> scriptAnswer;
    // Runs after every load() (a test can finish the load from here).
    std::function<void(const Url&)> onLoad;

    void setDelegate(std::shared_ptr<WebViewDelegate> delegate) override { delegate_ = std::move(delegate); }
    void load(const Url& url, double timeoutSeconds) override;
    std::optional<Url> url() const override { return currentUrl; }
    bool isLoading() const override { return loading; }
    void evaluateJavaScript(const std::string& script, std::function<void(Result<Json>)> completion) override;
    // Answered at once with `websiteDataKept` unless `holdWebsiteData` keeps the completion for the test.
    void removeWebsiteData(std::function<void(std::vector<std::filesystem::path>)> completion) override {
        ++websiteDataRemovals;
        if (holdWebsiteData)
            pendingWebsiteData = std::move(completion);
        else
            completion(websiteDataKept);
    }
    int websiteDataRemovals = 0;
    bool holdWebsiteData = false;
    std::vector<std::filesystem::path> websiteDataKept;
    std::function<void(std::vector<std::filesystem::path>)> pendingWebsiteData;

    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_; }
    // The scripts evaluated so far that dispatch a "lirano:connection" event, as their detail objects.
    std::vector<Json> connectionEvents() const;

    // Events, as the engine would deliver them.
    void commitLoad();  // the main frame began to show the loading document
    void finishLoad();  // the current load finished (loading = false)
    void failProvisionalLoad(const Error& error);
    void terminateContentProcess();
    NavigationPolicy navigationAction(const NavigationAction& action);
    NavigationPolicy navigationResponse(const NavigationResponse& response);
    void newWindow(const NavigationAction& action);
    // Returns the reply when it came synchronously; later replies land in `replies`.
    std::optional<ScriptReplyValue> postMessage(const ScriptMessage& message);
    std::vector<ScriptReplyValue> replies;

private:
    std::shared_ptr<WebViewDelegate> delegate_;
    WebViewDelegate refusing_;
    std::shared_ptr<WebViewDelegate> target();
};

class FakeLaunchSurface final : public LaunchSurface {
public:
    LaunchScreenLook look;
    std::vector<LaunchScreenState> renders;

    void render(const LaunchScreenState& state) override { renders.push_back(state); }
    void onRetryPressed(std::function<void()> handler) override { retry_ = std::move(handler); }
    const LaunchScreenState& current() const { return renders.back(); }
    void pressRetry() {
        if (retry_)
            retry_();
    }

private:
    std::function<void()> retry_;
};

class FakeMenus final : public Menus {
public:
    std::vector<MenuModel> installed;

    void setMainMenu(const MenuModel& model, std::function<void(const std::string&)> onAction) override {
        installed.push_back(model);
        handler_ = std::move(onAction);
    }
    const MenuModel& current() const { return installed.back(); }
    // The user chooses an item (or presses its key equivalent).
    void choose(const std::string& action) {
        if (handler_)
            handler_(action);
    }
    // The action of the item with this key equivalent in any menu, or "".
    std::string actionForKey(const std::string& keyEquivalent) const;

private:
    std::function<void(const std::string&)> handler_;
};

// Answers from the script run through the main queue (as a real sheet ends
// later); without a scripted answer the request stays pending.
class FakeAlerts final : public Alerts {
public:
    explicit FakeAlerts(MainQueue* queue) : queue_(queue) {}
    struct Shown {
        AlertSpec spec;
        std::function<void(AlertResponse)> completion;
        bool answered = false;
    };
    std::vector<Shown> shown;
    // Each entry answers one alert from what it shows; consumed in order.
    std::deque<std::function<AlertResponse(const AlertSpec&)>> script;

    void show(AlertSpec spec, std::function<void(AlertResponse)> completion) override;
    void answerWithButton(int index, std::string fieldText = {}) {
        script.push_back([index, fieldText](const AlertSpec&) { return AlertResponse{kAlertFirstButtonReturn + index, fieldText}; });
    }
    // Answers a pending alert now (index into `shown`; the last one by default).
    void respond(AlertResponse response, std::optional<std::size_t> which = std::nullopt);
    std::size_t pending() const;

private:
    MainQueue* queue_;
};

class FakePanels final : public Panels {
public:
    explicit FakePanels(MainQueue* queue) : queue_(queue) {}
    std::vector<FolderPanelSpec> folderPanels;
    std::vector<SavePanelSpec> savePanels;
    std::vector<OpenPanelSpec> openPanels;
    // Scripted answers, consumed in order; an empty optional cancels. Without
    // one the panel stays pending until the matching respond call. A save
    // answer given as a path is the name the user typed, confirmed by the
    // panel when a file has it, as a real save panel does.
    std::deque<std::optional<std::filesystem::path>> folderScript;
    std::deque<std::optional<std::filesystem::path>> saveScript;
    std::deque<std::optional<std::vector<std::filesystem::path>>> openScript;

    void chooseFolder(FolderPanelSpec spec, std::function<void(std::optional<std::filesystem::path>)> completion) override;
    void save(SavePanelSpec spec, std::function<void(std::optional<SaveDestination>)> completion) override;
    void open(OpenPanelSpec spec, std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) override;
    void respondToFolder(std::optional<std::filesystem::path> answer);
    void respondToSave(std::optional<std::filesystem::path> answer);
    // The answer exactly as given, for a panel that changed the name after the user confirmed it.
    void respondToSave(SaveDestination answer);
    void respondToOpen(std::optional<std::vector<std::filesystem::path>> answer);
    // What a save panel answers for a name the user typed and confirmed.
    static std::optional<SaveDestination> confirmedByThePanel(const std::optional<std::filesystem::path>& answer);

private:
    MainQueue* queue_;
    std::deque<std::function<void(std::optional<std::filesystem::path>)>> pendingFolder_;
    std::deque<std::function<void(std::optional<SaveDestination>)>> pendingSave_;
    std::deque<std::function<void(std::optional<std::vector<std::filesystem::path>>)>> pendingOpen_;
};

class FakeUserInterface final : public UserInterface {
public:
    explicit FakeUserInterface(MainQueue* queue) : alertsFake(queue), panelsFake(queue) {}

    int regularPolicy = 0;
    std::vector<std::shared_ptr<FakeWindow>> windows;
    std::vector<std::shared_ptr<FakeWebView>> webViews;
    std::vector<std::shared_ptr<FakeLaunchSurface>> surfaces;
    FakeMenus menusFake;
    FakeAlerts alertsFake;
    FakePanels panelsFake;
    std::vector<AboutPanelOptions> aboutPanels;

    void setRegularActivationPolicy() override { ++regularPolicy; }
    std::shared_ptr<Window> createMainWindow(const WindowSpec& spec) override;
    std::shared_ptr<WebView> createWebView(Window& window, const WebViewConfiguration& configuration) override;
    std::shared_ptr<LaunchSurface> createLaunchSurface(Window& window, const LaunchScreenLook& look) override;
    Menus& menus() override { return menusFake; }
    Alerts& alerts() override { return alertsFake; }
    Panels& panels() override { return panelsFake; }
    void showAboutPanel(const AboutPanelOptions& options) override { aboutPanels.push_back(options); }

    // The one window, web view and surface (null before start-up built them).
    FakeWindow* window() const { return windows.empty() ? nullptr : windows.back().get(); }
    FakeWebView* webView() const { return webViews.empty() ? nullptr : webViews.back().get(); }
    FakeLaunchSurface* surface() const { return surfaces.empty() ? nullptr : surfaces.back().get(); }
};

}  // namespace lirano::testing
