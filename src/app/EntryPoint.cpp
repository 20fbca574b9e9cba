/*
 * Drops the program path, then lets the first remaining argument choose between the update swap
 * and `normalMode`, whose result becomes the return value.
 */
#include "app/EntryPoint.h"

#include "app/UpdateSwap.h"

namespace lirano {

std::vector<std::string> updateArgumentsFrom(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

int runEntryPoint(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& normalMode) {
    const auto updateArguments = updateArgumentsFrom(argc, argv);
    // The empty test must come first: front() on an empty vector is undefined.
    if (!updateArguments.empty() && updateArguments.front() == "--swap-application-update")
        return swapApplicationUpdate(updateArguments, SwapContext::forRunningProgram());
    return normalMode(updateArguments);
}

}  // namespace lirano
