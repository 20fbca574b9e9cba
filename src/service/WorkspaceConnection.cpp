// The connection of the web view to the local origin: the lifecycle attach,
// the workspace load with its deadline, reconnection, the two local HTTP
// calls, and the notices shown to the user or the page.
#include <cstdio>

#include "app/MusicApplication.h"
#include "launch/MusicLaunchView.h"
#include "platform/ChildProcess.h"
#include "platform/HttpClient.h"
#include "platform/SystemInfo.h"
#include "platform/UserInterface.h"
#include "platform/WebView.h"

namespace lirano {

// The connection's one writer: every change of the connection state is in this file.
class ConnectionWriter {
public:
    // Changes to the state go through this reference, while plain reads use connection->, so a
    // search for ConnectionWriter finds the places that write.
    static ConnectionState& of(MusicApplication& app) { return app.connection.write({}); }
};

namespace {

constexpr const char* kReconnected = "本机服务已重新连接。";

// Two absent values count as equal; an absent and a present one differ.
bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// The engine's own processes cannot start here: the text that says why and
// what helps, or nothing for every other load failure.
std::optional<std::string> webEngineFailureText(const NativeInterfaceCopy& copy, const Error& error) {
    // A code has a meaning only within its domain, so the domain is tested before the cast.
    // Otherwise an HTTP or service error with the same number would be shown as an engine failure.
    if (error.domain != kWebEngineDomain)
        return std::nullopt;
    switch (static_cast<WebEngineFailure>(error.code)) {
    case WebEngineFailure::NoSandboxNamespaces:
        return copy.text("webEngineNoSandbox",
                         "网页引擎无法启动：系统不允许它建立安全沙盒（需要非特权用户命名空间）。"
                         "请让管理员启用非特权用户命名空间（例如 sysctl kernel.unprivileged_userns_clone=1，"
                         "或在 Ubuntu 上为 bwrap 添加 AppArmor 规则），然后重新打开 Lirano Music。作品和任务记录已保留。");
    case WebEngineFailure::EscapedBusPath:
        return copy.text("webEngineBusPath",
                         "网页引擎无法启动：系统未设置用户运行目录（XDG_RUNTIME_DIR），而主目录的路径含有空格或非英文字符。"
                         "请从桌面登录会话中打开 Lirano Music，或将 XDG_RUNTIME_DIR 设为只有你能使用的目录后重试。作品和任务记录已保留。");
    // No text of its own: the caller then falls back to its general recovery message, as it does
    // for a code outside the enumeration.
    case WebEngineFailure::Missing:
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Compares scheme, host and port only, so every path and query on the service's origin matches.
// Until acceptReady has stored an origin nothing matches, and no page can pass for the workspace.
bool MusicApplication::sameOrigin(const Url& url) const {
    if (!connection->origin)
        return false;
    return url.scheme() == connection->origin->scheme() && url.host() == connection->origin->host() && url.port() == connection->origin->port();
}

// Stores the address and identity of a ready service, then picks one of three ways. The same
// instance at the same address, with a good page, gets only a notice. A different instance with
// the same version and address is attached again and keeps its page. Anything else is attached and
// then loaded.
void MusicApplication::acceptReady(const Url& candidate, const Json& message) {
    auto& connection = ConnectionWriter::of(*this);
    const auto instance = stringMember(message, "instance");
    const bool originUnchanged = connection.origin && *connection.origin == candidate;
    // An earlier failed navigation rules this shortcut out, because the page then has to be loaded
    // again even though the service is the same.
    if (connection.workspaceLoaded && !connection.navigationFailed && originUnchanged && sameOptional(connection.serviceInstance, instance)) {
        connectionNotice("connected", kReconnected);
        return;
    }
    const auto version = stringMember(message, "version");
    const auto current = browser ? browser->url() : std::nullopt;
    // Has to be worked out before the assignments below, which overwrite the origin and version it
    // compares with.
    const bool sameService = connection.workspaceLoaded && !connection.navigationFailed && originUnchanged && sameOptional(connection.serviceVersion, version);

    connection.workspaceReady = true;
    // Must be stored before attachLifecycle, because localCall builds the request address from it.
    connection.origin = candidate;
    connection.serviceInstance = instance;
    connection.serviceVersion = version;
    if (!connection.workspaceLoaded && launchView)
        launchView->present(interfaceCopy.text("connect", "正在连接工作区…"), 1, Failure::No);

    attachLifecycle([this, sameService, current, candidate] {
        if (reconnectButton)
            reconnectButton->setHidden(true);
        if (sameService) {
            connectionNotice("connected", kReconnected);
        } else {
            if (!this->connection->workspaceLoaded && launchView)
                launchView->present(interfaceCopy.text("open", "正在打开创作空间…"), 2, Failure::No);
            // The page's earlier address is tested against the origin stored above. If the service
            // moved from port 4000 to 4001, a page on 4000 fails the test and the new address is
            // loaded; on an unchanged origin the user returns to the page they were on.
            loadWorkspace(current && sameOrigin(*current) ? *current : candidate);
        }
        if (window)
            window->makeKeyAndOrderFront();
    });
}

// Gives the service this process's identifier and runs ready only after a good answer outside a
// quit. On failure ready is dropped, so no load follows, and lifecycleAttached keeps its value.
// Callers may capture a raw application pointer in ready, since it is called only from the
// callback that was handed the live application.
void MusicApplication::attachLifecycle(std::function<void()> ready) {
    Json arguments = Json::object();
    arguments["pid"] = platform().system->processIdentifier();
    localCall("music.runtime.lifecycle.attach", arguments, 20,
              weakly(weak_from_this(), [ready = std::move(ready)](MusicApplication& app, Result<Json> answer) {
                  if (!answer) {
                      // During a quit showError would push the quit on to its next phase, so a
                      // failed attach stays silent then.
                      if (!app.quit->quitting)
                          app.showError("退出保护连接尚未确认，请重新打开本机客户端。", RetryAvailable::No);
                      return;
                  }
                  if (app.quit->quitting)
                      return;
                  ConnectionWriter::of(app).lifecycleAttached = true;
                  app.lifecycleLog.info("Native lifecycle owner attached");
                  ready();
              }));
}

// Every workspace load goes through here, so that each one replaces the deadline of the load
// before it; an old timer left running could report the new load as failed.
void MusicApplication::loadWorkspace(const Url& url) {
    auto& connection = ConnectionWriter::of(*this);
    if (connection.navigationDeadline)
        connection.navigationDeadline->cancel();
    connection.navigationFailed = false;
    connection.navigationDeadline = platform().mainQueue->after(Seconds(30), weakly(weak_from_this(), [](MusicApplication& app) {
        // A load that has already finished or failed is no longer loading, so a late timer has
        // nothing to report.
        if (app.quit->quitting || !app.browser || !app.browser->isLoading())
            return;
        // The load itself is not stopped. If the page still arrives, webViewDidFinishNavigation
        // clears this flag again.
        ConnectionWriter::of(app).navigationFailed = true;
        app.showError("工作区连接时间较长，请重试连接。原任务已保留。", RetryAvailable::No);
    }));
    if (browser)
        browser->load(url, 60);
}

// Counts a page as the workspace only when the service has accepted the attach and the address is
// on the stored origin. Any other finished page returns early and leaves the deadline and the
// launch view as they are.
void MusicApplication::webViewDidFinishNavigation() {
    auto& connection = ConnectionWriter::of(*this);
    if (quit->quitting || !connection.lifecycleAttached || !browser)
        return;
    const auto shown = browser->url();
    if (!shown || !sameOrigin(*shown))
        return;
    pageDidLoad();
    if (connection.navigationDeadline)
        connection.navigationDeadline->cancel();
    // Read before the flag is set, so that reloads after a reconnection do not log a start time
    // again.
    const bool firstShown = !connection.workspaceLoaded;
    connection.workspaceLoaded = true;
    connection.navigationFailed = false;
    if (launchView)
        launchView->dismiss();
    if (firstShown) {
        char text[96];
        std::snprintf(text, sizeof text, "Workspace shown %.1f ms after process start",
                      platform().system->millisecondsSinceProcessStart());
        lifecycleLog.notice(text);
    }
}

// A cancelled load must return before the deadline is touched: the timer stored by then belongs to
// the newer load, which would lose its time limit.
void MusicApplication::webViewDidFailProvisionalNavigation(const Error& error) {
    auto& connection = ConnectionWriter::of(*this);
    // A newer load replaced this one.
    if (error.cancelled)
        return;
    if (connection.navigationDeadline)
        connection.navigationDeadline->cancel();
    // Makes the next acceptReady or reconnectWorkspace load the page instead of only announcing a
    // connection.
    connection.navigationFailed = true;
    if (const auto text = webEngineFailureText(interfaceCopy, error)) {
        lifecycleLog.error("Web engine processes cannot start: " + error.description);
        showError(*text, RetryAvailable::No);
        return;
    }
    showError("正在恢复工作区连接，作品和任务记录已保留。", RetryAvailable::No);
}

// The page's process is gone while the service may be healthy, so the service is pinged first and
// the page loaded only on success. After a failed ping navigationFailed stays set, and a later
// reconnection loads the page.
void MusicApplication::webViewWebContentProcessDidTerminate() {
    auto& connection = ConnectionWriter::of(*this);
    // Comes before the quit check, so the end of the page is handled during a quit too.
    pageDidEnd();
    if (quit->quitting)
        return;
    connection.navigationFailed = true;
    connectionNotice("reconnecting", "正在恢复制作页面，原任务已保留。");
    pingWorkspace(weakly(weak_from_this(), [](MusicApplication& app, Status health) {
        if (!health || app.quit->quitting)
            return;
        // Prefers the address the page was on; the bare origin serves only when the web view has
        // none.
        auto target = app.browser ? app.browser->url() : std::nullopt;
        if (!target)
            target = app.connection->origin;
        if (target)
            app.loadWorkspace(*target);
    }));
}

// With a running worker the service is pinged, attached and, if the page is missing or failed,
// loaded. Without one a new worker is started.
void MusicApplication::reconnectWorkspace() {
    if (quit->quitting)
        return;
    if (reconnectButton)
        reconnectButton->setHidden(true);
    connectionNotice("reconnecting", "正在重新连接本机服务，原任务已保留。");
    if (serviceRun->connectionWorker && serviceRun->connectionWorker->running()) {
        pingWorkspace(weakly(weak_from_this(), [](MusicApplication& app, Status health) {
            if (app.quit->quitting)
                return;
            if (!health) {
                app.showError("本机服务正在恢复连接，请稍后重试。作品和任务已保留。", RetryAvailable::No);
                return;
            }
            app.attachLifecycle([raw = &app] {
                auto& self = *raw;
                if (self.connection->workspaceLoaded && !self.connection->navigationFailed) {
                    self.connectionNotice("connected", kReconnected);
                    return;
                }
                auto target = self.browser ? self.browser->url() : std::nullopt;
                if (!target)
                    target = self.connection->origin;
                if (target)
                    self.loadWorkspace(*target);
            });
        }));
        return;
    }
    // Once a service has been ready, later starts pass "--run"; before that the list is empty.
    // isConnectionRun is declared to treat both as the run that serves the workspace.
    startWorker(connection->workspaceReady ? std::vector<std::string>{"--run"} : std::vector<std::string>{});
}

// Succeeds on status 200 alone, so a 204 is a failure here although localCall accepts that range.
// Without an origin the completion runs before this method returns, so callers must be ready for
// both orders.
void MusicApplication::pingWorkspace(std::function<void(Status)> completion) {
    const auto health = connection->origin ? connection->origin->resolve("/api/health") : std::nullopt;
    if (!health) {
        completion(fail("LiranoConnection", 1, "本机服务地址尚未就绪。"));
        return;
    }
    HttpRequest request;
    request.method = "GET";
    request.url = health->text();
    request.timeoutSeconds = 5;
    auto done = platform().mainQueue->bind(weak_from_this(), [completion = std::move(completion)](MusicApplication&, Result<HttpResponse> answer) {
        if (!answer)
            completion(fail(answer.error()));
        else if (answer->status == 200)
            completion({});
        else
            completion(fail("LiranoConnection", 2, "本机服务没有正常响应。"));
    });
    // Runs on the HTTP client's thread.
    platform().http->send(std::move(request), [done](Result<HttpResponse> answer) mutable { done(std::move(answer)); });
}

// Completes with the parsed answer or an error; without an origin that happens before the method
// returns.
void MusicApplication::localCall(const std::string& capability, const Json& arguments, double timeout,
                                 std::function<void(Result<Json>)> completion) {
    const auto call = connection->origin ? connection->origin->resolve("/api/call") : std::nullopt;
    if (!call) {
        completion(fail("LiranoLifecycle", 2, "本机服务地址尚未就绪。"));
        return;
    }
    // An Origin header carries no path, so slashes at the ends are cut: "host:4000/" becomes
    // "host:4000".
    std::string originHeader = connection->origin->text();
    while (!originHeader.empty() && originHeader.front() == '/')
        originHeader.erase(originHeader.begin());
    while (!originHeader.empty() && originHeader.back() == '/')
        originHeader.pop_back();
    HttpRequest request;
    request.method = "POST";
    request.url = call->text();
    request.timeoutSeconds = timeout;
    request.headers = {{"Content-Type", "application/json"}, {"Origin", originHeader}};
    Json body = Json::object();
    body["capability"] = capability;
    // Anything but an object is replaced by an empty one, so the service finds an object under
    // this key in every call.
    body["arguments"] = arguments.is_object() ? arguments : Json::object();
    request.body = compactJson(body);
    auto done = platform().mainQueue->bind(weak_from_this(), [completion = std::move(completion)](MusicApplication&, Result<HttpResponse> answer) {
        if (!answer) {
            completion(fail(answer.error()));
            return;
        }
        // An empty body fails even with a 2xx status, because the completion is promised JSON.
        if (answer->status < 200 || answer->status > 299 || answer->body.empty()) {
            completion(fail("LiranoLifecycle", 1, "本机服务没有接受请求。"));
            return;
        }
        auto value = parseJson(answer->body);
        // A bare value such as true or 5 parses but is refused; callers get an object or an array.
        if (!value || !(value->is_object() || value->is_array())) {
            completion(fail("LiranoLifecycle", 1, "本机服务没有接受请求。"));
            return;
        }
        completion(std::move(*value));
    });
    // Runs on the HTTP client's thread.
    platform().http->send(std::move(request), [done](Result<HttpResponse> answer) mutable { done(std::move(answer)); });
}

// Before the first workspace page is shown the message goes to the launch view, and state is not
// used. Afterwards both reach the page as a DOM event.
void MusicApplication::connectionNotice(const std::string& state, const std::string& message) {
    if (connection->workspaceLoaded) {
        if (launchView)
            launchView->dismiss();
        Json detail = Json::object();
        detail["state"] = state;
        detail["message"] = message;
        std::string json;
        try {
            // Serialising also escapes quotes and backslashes, so the message cannot break out of
            // the object literal in the script below.
            json = detail.dump();
        } catch (const std::exception&) {
            return;  // not UTF-8: nothing the page could read
        }
        if (browser)
            browser->evaluateJavaScript("window.dispatchEvent(new CustomEvent('lirano:connection',{detail:" + json + "}))");
        return;
    }
    if (launchView)
        launchView->present(message, 0, Failure::No);
}

// Silent during and after an uninstall. With a loaded workspace and no quit, RetryAvailable::No
// becomes a notice in the page; other errors go to the launch view, and outside a quit the
// reconnect button appears.
void MusicApplication::showError(const std::string& text, RetryAvailable retryAvailable) {
    if (uninstall->uninstalling || uninstall->uninstallCompleted)
        return;
    // Whatever failed next, a missing system library is the cause to show.
    const std::string message = library->missingLibrary ? missingLibraryText() : text;
    if (connection->workspaceLoaded && !quit->quitting && retryAvailable == RetryAvailable::No) {
        connectionNotice("reconnecting", message);
        return;
    }
    if (launchView)
        launchView->present(message, std::nullopt, Failure::Yes);
    if (!quit->quitting) {
        if (reconnectButton)
            reconnectButton->setHidden(false);
        return;
    }
    // A failure must not leave a quit hanging. A failed query goes on to the shutdown without a
    // result, and a failed shutdown ends the quit as unconfirmed.
    switch (quit->quitPhase) {
    case QuitPhase::Query:
        prepareLocalShutdown(std::nullopt);
        break;
    case QuitPhase::Shutdown:
        finishQuit(Confirmed::No, "component_unavailable");
        break;
    case QuitPhase::Idle:
    case QuitPhase::Confirming:  // the alert's answer decides
    case QuitPhase::Finished:
        break;
    }
}

}  // namespace lirano
