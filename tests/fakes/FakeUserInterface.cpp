/*
 * Records what the core asks of the user interface and delivers the answers and events a test
 * chooses. Web view calls and events run their callbacks directly on the calling thread. Alerts
 * and panels take the next scripted answer and post its delivery to the main queue, so nothing
 * arrives until that queue is drained; without a script entry they wait for a respond call. The
 * factories keep a shared pointer to each object they create, so a test can still inspect it after
 * the core has let go of its own.
 */
#include "FakeUserInterface.h"

namespace lirano::testing {

namespace {
// A script must match this text exactly, up to the quotes and spaces. If the script that
// dispatches the event is worded differently, connectionEvents() skips it without an error.
constexpr std::string_view kConnectionPrefix = "window.dispatchEvent(new CustomEvent('lirano:connection',{detail:";
constexpr std::string_view kConnectionSuffix = "}))";
}  // namespace

void FakeWebView::load(const Url& url, double timeoutSeconds) {
    loads.push_back({url, timeoutSeconds});
    currentUrl = url;
    // Set before the hook runs, because the hook may call finishLoad(); setting it afterwards
    // would leave the view loading for good.
    loading = true;
    if (onLoad)
        onLoad(url);
}

void FakeWebView::evaluateJavaScript(const std::string& script, std::function<void(Result<Json>)> completion) {
    evaluations.push_back({script, static_cast<bool>(completion)});
    if (!completion)
        return;
    // Answers before returning to the caller. `scriptAnswer` is not consulted for a script sent
    // without a completion.
    completion(scriptAnswer ? scriptAnswer(script) : Result<Json>(Json()));
}

std::vector<Json> FakeWebView::connectionEvents() const {
    std::vector<Json> events;
    for (const auto& evaluation : evaluations) {
        std::string_view script = evaluation.script;
        // The length check makes sure prefix and suffix do not share characters, which keeps both
        // removals below within the string.
        if (script.size() < kConnectionPrefix.size() + kConnectionSuffix.size() || !script.starts_with(kConnectionPrefix) ||
            !script.ends_with(kConnectionSuffix))
            continue;
        script.remove_prefix(kConnectionPrefix.size());
        script.remove_suffix(kConnectionSuffix.size());
        // What remains is the detail alone, such as {"a":1}. With exceptions turned off, text that
        // is not valid JSON, such as {a:1}, comes back as discarded and is left out.
        auto parsed = Json::parse(script, nullptr, false);
        if (!parsed.is_discarded())
            events.push_back(std::move(parsed));
    }
    return events;
}

std::shared_ptr<WebViewDelegate> FakeWebView::target() {
    // The delegate stays alive for the duration of the event, as the engine's retain would.
    if (delegate_)
        return delegate_;
    // A pointer with no owner: it refers to the member `refusing_` and never deletes it. Events
    // fired before a delegate is set thus reach the base class handlers instead of a null pointer.
    return std::shared_ptr<WebViewDelegate>(std::shared_ptr<void>(), &refusing_);
}

void FakeWebView::commitLoad() { target()->didCommitNavigation(); }

void FakeWebView::finishLoad() {
    // Cleared before the delegate is told, so isLoading() is already false inside the handler, and
    // a load() started there keeps its own loading state.
    loading = false;
    target()->didFinishNavigation();
}

void FakeWebView::failProvisionalLoad(const Error& error) {
    loading = false;
    target()->didFailProvisionalNavigation(error);
}

void FakeWebView::terminateContentProcess() {
    loading = false;
    target()->webContentProcessDidTerminate();
}

NavigationPolicy FakeWebView::navigationAction(const NavigationAction& action) {
    // The callback writes to this local, so the delegate must decide before it returns and must
    // not keep the callback. No decision counts as Cancel; if there are several, the last one
    // wins.
    std::optional<NavigationPolicy> decided;
    target()->decidePolicyForNavigationAction(action, [&decided](NavigationPolicy policy) { decided = policy; });
    return decided.value_or(NavigationPolicy::Cancel);
}

NavigationPolicy FakeWebView::navigationResponse(const NavigationResponse& response) {
    std::optional<NavigationPolicy> decided;
    target()->decidePolicyForNavigationResponse(response, [&decided](NavigationPolicy policy) { decided = policy; });
    return decided.value_or(NavigationPolicy::Cancel);
}

void FakeWebView::newWindow(const NavigationAction& action) { target()->createWebViewFor(action); }

std::optional<ScriptReplyValue> FakeWebView::postMessage(const ScriptMessage& message) {
    // Both values are shared with the callback because a reply may come after this method has
    // returned. The flag then reads false and the late reply goes only to `replies`; the view must
    // still exist at that point.
    auto sync = std::make_shared<bool>(true);
    auto immediate = std::make_shared<std::optional<ScriptReplyValue>>();
    target()->didReceiveScriptMessage(message, [this, sync, immediate](ScriptReplyValue value) {
        // Every reply is stored here, including one that is also returned. The copy comes first
        // because the value is moved from below.
        replies.push_back(value);
        if (*sync)
            *immediate = std::move(value);
    });
    *sync = false;
    return *immediate;
}

// Searches only the menu model installed last and returns the first match in menu order.
std::string FakeMenus::actionForKey(const std::string& keyEquivalent) const {
    if (installed.empty())
        return {};
    for (const auto& menu : installed.back().menus)
        for (const auto& item : menu.items)
            if (!item.separator && item.keyEquivalent == keyEquivalent)
                return item.action;
    return {};
}

void FakeAlerts::show(AlertSpec spec, std::function<void(AlertResponse)> completion) {
    shown.push_back({std::move(spec), std::move(completion), false});
    if (script.empty())
        return;
    auto answer = std::move(script.front());
    script.pop_front();
    // An index stays valid when later alerts make the vector reallocate; a reference held until
    // the posted answer runs would not.
    const auto index = shown.size() - 1;
    // The script entry sees the spec right away, but its response is delivered later, so until the
    // queue runs the alert still counts as pending.
    auto response = answer(shown[index].spec);
    queue_->post([this, index, response] { respond(response, index); });
}

void FakeAlerts::respond(AlertResponse response, std::optional<std::size_t> which) {
    // With no alerts shown, the subtraction wraps to the largest size_t and the range check below
    // rejects it. With three shown, the default is index 2, even if that one is answered and an
    // earlier one still waits.
    const auto index = which.value_or(shown.size() - 1);
    if (index >= shown.size() || shown[index].answered)
        return;
    // Marked first, so each alert is answered at most once. If a test responds before a scripted
    // answer is drained, the posted one finds this flag and does nothing.
    shown[index].answered = true;
    // Moved out before the call, since the completion may show another alert and so reallocate
    // `shown`.
    auto completion = std::move(shown[index].completion);
    if (completion)
        completion(response);
}

std::size_t FakeAlerts::pending() const {
    std::size_t count = 0;
    for (const auto& alert : shown)
        count += alert.answered ? 0 : 1;
    return count;
}

namespace {
template <class Answer, class Completion>
void answerOrQueue(MainQueue* queue, std::deque<Answer>& script, std::deque<Completion>& pending, Completion completion) {
    if (script.empty()) {
        pending.push_back(std::move(completion));
        return;
    }
    // The answer is taken now, not on delivery, so two panels opened before the queue drains get
    // the first and second entries in order.
    auto answer = std::move(script.front());
    script.pop_front();
    queue->post([completion = std::move(completion), answer = std::move(answer)]() mutable { completion(std::move(answer)); });
}

template <class Answer, class Completion>
void respondTo(std::deque<Completion>& pending, Answer answer) {
    if (pending.empty())
        return;
    // Removed before it is called, so a completion that opens another panel adds a new request
    // instead of disturbing this one.
    auto completion = std::move(pending.front());
    pending.pop_front();
    completion(std::move(answer));
}
}  // namespace

void FakePanels::chooseFolder(FolderPanelSpec spec, std::function<void(std::optional<std::filesystem::path>)> completion) {
    folderPanels.push_back(std::move(spec));
    answerOrQueue(queue_, folderScript, pendingFolder_, std::move(completion));
}

void FakePanels::save(SavePanelSpec spec, std::function<void(std::optional<SaveDestination>)> completion) {
    savePanels.push_back(std::move(spec));
    if (saveScript.empty()) {
        pendingSave_.push_back(std::move(completion));
        return;
    }
    // The script holds plain paths while the completion wants a SaveDestination, hence the
    // conversion. The disk is checked now, so a file created before the queue drains does not
    // change the answer.
    auto answer = confirmedByThePanel(saveScript.front());
    saveScript.pop_front();
    queue_->post([completion = std::move(completion), answer = std::move(answer)]() mutable { completion(std::move(answer)); });
}

std::optional<SaveDestination> FakePanels::confirmedByThePanel(const std::optional<std::filesystem::path>& answer) {
    if (!answer)
        return std::nullopt;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as an existing item. `ec` is
    // read after the call has filled it, and a path whose status cannot be read counts as free.
    const bool taken = std::filesystem::symlink_status(*answer, ec).type() != std::filesystem::file_type::not_found && !ec;
    return SaveDestination{*answer, taken ? ReplaceExisting::Confirmed : ReplaceExisting::No};
}

void FakePanels::open(OpenPanelSpec spec, std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) {
    openPanels.push_back(std::move(spec));
    answerOrQueue(queue_, openScript, pendingOpen_, std::move(completion));
}

void FakePanels::respondToFolder(std::optional<std::filesystem::path> answer) { respondTo(pendingFolder_, std::move(answer)); }
void FakePanels::respondToSave(std::optional<std::filesystem::path> answer) {
    // Here the disk is checked when the test answers, not when the panel was opened.
    respondTo(pendingSave_, confirmedByThePanel(answer));
}
void FakePanels::respondToSave(SaveDestination answer) {
    respondTo(pendingSave_, std::optional<SaveDestination>(std::move(answer)));
}
void FakePanels::respondToOpen(std::optional<std::vector<std::filesystem::path>> answer) {
    respondTo(pendingOpen_, std::move(answer));
}

std::shared_ptr<Window> FakeUserInterface::createMainWindow(const WindowSpec& spec) {
    auto window = std::make_shared<FakeWindow>();
    window->spec = spec;
    windows.push_back(window);
    return window;
}

std::shared_ptr<WebView> FakeUserInterface::createWebView(Window&, const WebViewConfiguration& configuration) {
    auto view = std::make_shared<FakeWebView>();
    view->configuration = configuration;
    webViews.push_back(view);
    return view;
}

std::shared_ptr<LaunchSurface> FakeUserInterface::createLaunchSurface(Window&, const LaunchScreenLook& look) {
    auto surface = std::make_shared<FakeLaunchSurface>();
    surface->look = look;
    surfaces.push_back(surface);
    return surface;
}

}  // namespace lirano::testing
