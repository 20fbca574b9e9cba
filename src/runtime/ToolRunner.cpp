// The child processes of the runtime (curl and tar): one at a time, held
// under the state lock so cancellation from the main thread can stop it.
#include "platform/ChildProcess.h"
#include "runtime/ChildWatch.h"
#include "runtime/NodeRuntime.h"
#include "support/Weakly.h"

namespace lirano {

// Runs on the provisioning thread.
Result<std::shared_ptr<NodeRuntime::Watch>> NodeRuntime::launchTool(const std::filesystem::path& tool,
                                                               const std::vector<std::string>& arguments,
                                                               std::optional<std::uint64_t> fileSizeLimit,
                                                               std::optional<std::size_t> collectOutput) {
    auto watch = std::make_shared<Watch>();
    ProcessSpec spec;
    spec.executable = tool;
    spec.arguments = arguments;
    spec.standardOutput = collectOutput ? OutputTarget::pipe() : OutputTarget::null();
    spec.standardError = OutputTarget::null();
    spec.nullStandardInput = true;
    spec.fileSizeLimit = fileSizeLimit;
    if (collectOutput)
        // Runs on the child's reader thread.
        spec.onStandardOutput = weakly(std::weak_ptr<Watch>(watch), [limit = *collectOutput](Watch& w, std::string_view chunk) {
            w.collect(chunk, limit);
        });
    // Runs on the child's monitor thread; the weak hold keeps the child from owning its own watch.
    spec.onTermination = weakly(std::weak_ptr<Watch>(watch), [](Watch& w, int status) { w.markEnded(status); });
    watch->child = environment_.processes->create(std::move(spec));
    {
        std::lock_guard lock(state_);
        if (cancelled_)
            return cancelled();
        process_ = watch->child;
    }
    if (auto launched = watch->child->launch(); !launched) {
        finish(watch->child);
        return fail(launched.error());
    }
    // A cancellation that came while the child was starting found it not yet
    // running and signalled nothing; the child has started, so stop it now.
    if (isCancelled())
        watch->child->terminate();
    return watch;
}

// Runs on the provisioning thread.
Result<std::shared_ptr<NodeRuntime::Watch>> NodeRuntime::launchBeside(const std::filesystem::path& tool,
                                                                 const std::vector<std::string>& arguments, int input) {
    auto watch = std::make_shared<Watch>();
    ProcessSpec spec;
    spec.executable = tool;
    spec.arguments = arguments;
    spec.standardOutput = OutputTarget::null();
    spec.standardError = OutputTarget::null();
    spec.standardInputDescriptor = input;
    // Runs on the child's monitor thread.
    spec.onTermination = weakly(std::weak_ptr<Watch>(watch), [](Watch& w, int status) { w.markEnded(status); });
    watch->child = environment_.processes->create(std::move(spec));
    if (auto launched = watch->child->launch(); !launched)
        return fail(launched.error());
    return watch;
}

// Runs on the provisioning thread.
Status NodeRuntime::adopt(const std::shared_ptr<Watch>& watch) {
    std::lock_guard lock(state_);
    if (cancelled_)
        return cancelled();
    process_ = watch->child;
    return {};
}

// Runs on the provisioning thread.
void NodeRuntime::finish(const std::shared_ptr<ChildProcess>& child) {
    std::lock_guard lock(state_);
    if (process_ == child)
        process_.reset();
}

// Runs on the provisioning thread.
Status NodeRuntime::run(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
    if (isCancelled())
        return cancelled();
    auto watch = launchTool(tool, arguments);
    if (!watch)
        return fail(watch.error());
    (*watch)->waitForEnd();
    finish((*watch)->child);
    if (isCancelled())
        return cancelled();
    if ((*watch)->status != 0)
        return runtimeFailure("运行组件解包未完成。");
    return {};
}

// Runs on any thread (the main thread when the application quits).
void NodeRuntime::cancel() {
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(state_);
        cancelled_ = true;
        child = process_;
    }
    // Terminated outside the lock: the provisioning thread notices the end and the flag.
    if (child && child->running())
        child->terminate();
}

}  // namespace lirano
