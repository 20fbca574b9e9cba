#include "app/UpdateSwap.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/posix/AtomicExchange.h"
#include "platform/posix/PosixSystemInfo.h"

namespace lirano {
namespace {

// The canonical absolute form of `path`, or nothing when it does not resolve.
std::optional<std::string> canonical(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// A path that is its own canonical form: it exists, is absolute and has no
// link, ".", "..", doubled or trailing "/".
bool isCanonical(const std::string& path) {
    const auto resolved = canonical(path);
    return resolved && *resolved == path;
}

// The last component and the parent, as the path operations of a canonical
// path give them: "/a/b" has "b" and "/a"; "/a" has "a" and "/"; "/" is its own.
std::string lastComponent(const std::string& path) {
    if (path == "/")
        return path;
    return path.substr(path.rfind('/') + 1);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

SwapContext SwapContext::forRunningProgram() {
    SwapContext context;
    context.ownBundle = runningBundlePath();
    // The build's edition fixes both its identifier and its bundle name.
    context.expectedBundleName = LIRANO_BUNDLE_NAME;
    context.exchange = exchangeEntries;
    return context;
}

std::int32_t swapApplicationUpdate(const std::vector<std::string>& list, const SwapContext& context) {
    if (list.size() != 3)
        return swapRefused;
    const std::string& installed = list[1];
    const std::string& staged = list[2];

    if (!isCanonical(installed) || !isCanonical(staged))
        return swapRefused;
    if (lastComponent(installed) != context.expectedBundleName)
        return swapRefused;
    if (lastComponent(staged) != lastComponent(installed))
        return swapRefused;
    const std::string stagingFolder = parentOf(staged);
    if (!beginsWith(lastComponent(stagingFolder), ".lirano-mac-update."))
        return swapRefused;
    if (parentOf(stagingFolder) != parentOf(installed))
        return swapRefused;

    // Only the installed copy or the staged one may perform its own swap.
    if (!context.ownBundle)
        return swapRefused;
    const auto own = canonical(context.ownBundle->string());
    if (!own || (*own != installed && *own != staged))
        return swapRefused;

    if (!context.exchange)
        return swapExchangeFailed;
    return context.exchange(installed, staged) ? swapExchanged : swapExchangeFailed;
}

}  // namespace lirano
