/*
 * Splits the command line into a list and lets its first entry alone choose what runs. The texts
 * and the swap return from here without calling normalMode, so nothing normalMode sets up exists
 * on those paths. The overload without a stream only supplies std::cout.
 */
#include "app/EntryPoint.h"

#include <iostream>

#include "app/UpdateSwap.h"

namespace lirano {

std::vector<std::string> updateArgumentsFrom(int argc, char** argv) {
    std::vector<std::string> arguments;
    // With argc 3 this copies argv[1] and argv[2]; with argc 0 or 1 the body never runs.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

std::string usageText() {
    return "Usage: lirano-music\n"
           "       lirano-music --swap-application-update INSTALLED STAGED\n"
           "       lirano-music --help | --version\n"
           "\n"
           "Opens the " LIRANO_PRODUCT_NAME " window and the local music service it runs.\n"
           "Other arguments are ignored.\n"
           "\n"
           "  --swap-application-update INSTALLED STAGED\n"
           "              exchange the installed application bundle with the staged,\n"
           "              updated bundle in one atomic step, without opening a window;\n"
           "              both paths absolute (exit status 0 exchanged, 2 refused,\n"
           "              3 failed)\n"
           "  --help      show this help and exit\n"
           "  --version   show the version and exit\n";
}

// The pieces join at compile time, so both macros must expand to string literals.
std::string versionText() { return LIRANO_PRODUCT_NAME " " LIRANO_VERSION "\n"; }

int runEntryPoint(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& normalMode,
                  std::ostream& out) {
    const auto updateArguments = updateArgumentsFrom(argc, argv);
    // front() on an empty vector is undefined, hence the check; the empty string matches no option
    // and falls through to normalMode.
    const std::string first = updateArguments.empty() ? std::string() : updateArguments.front();
    if (first == "--help" || first == "--version") {
        out << (first == "--help" ? usageText() : versionText());
        // Flushed before the stream is tested, so a write error held back by buffering still turns
        // the status into 1.
        out.flush();
        return out ? 0 : 1;
    }
    // The list is passed whole: the option stays at index 0, with its paths after it.
    if (first == "--swap-application-update")
        return swapApplicationUpdate(updateArguments, SwapContext::forRunningProgram());
    return normalMode(updateArguments);
}

int runEntryPoint(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& normalMode) {
    return runEntryPoint(argc, argv, normalMode, std::cout);
}

}  // namespace lirano
