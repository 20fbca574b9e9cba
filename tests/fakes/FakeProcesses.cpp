/*
 * Plays a child process by calling the handlers in its spec directly on the caller's thread, with
 * no real process behind it.
 */
#include "FakeProcesses.h"

namespace lirano::testing {

Status FakeChildProcess::launch() {
    if (!launchResult)
        return launchResult;
    launched_ = true;
    return {};
}

void FakeChildProcess::writeStandardOutput(std::string_view bytes) {
    // Empty output is dropped because an empty chunk is how exit() signals end of file.
    if (spec_.onStandardOutput && !bytes.empty())
        spec_.onStandardOutput(bytes);
}

void FakeChildProcess::writeStandardError(std::string_view bytes) {
    if (spec_.onStandardError && !bytes.empty())
        spec_.onStandardError(bytes);
}

void FakeChildProcess::exit(int status) {
    if (status_)
        return;
    if (spec_.onStandardOutput)
        spec_.onStandardOutput({});
    if (spec_.onStandardError)
        spec_.onStandardError({});
    // Set after the end-of-file calls but before the termination handler, which therefore sees
    // running() as false.
    status_ = status;
    if (spec_.onTermination)
        spec_.onTermination(status);
}

std::shared_ptr<ChildProcess> FakeProcessLauncher::create(ProcessSpec spec) {
    // Identifiers follow the number created so far: the third process gets 5002.
    auto process = std::make_shared<FakeChildProcess>(std::move(spec), 5000 + static_cast<int>(created.size()));
    if (configure)
        configure(*process);
    created.push_back(process);
    return process;
}

}  // namespace lirano::testing
