#pragma once
// The process's modes, told apart by the first argument before anything else
// happens: the usage or version text, the update swap mode, or the normal
// desktop application.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lirano {

// The arguments without the program path; empty when the raw list is empty.
std::vector<std::string> updateArgumentsFrom(int argc, char** argv);

// "--help" or "--version" as the first argument prints the usage or the
// version on `out` and returns 0 (1 when it cannot be written), touching no
// display, process or file. Exactly "--swap-application-update" runs the swap
// mode (returning its status). Otherwise calls `normalMode` with the arguments.
int runEntryPoint(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& normalMode,
                  std::ostream& out);
int runEntryPoint(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& normalMode);

// What --help and --version print.
std::string usageText();
std::string versionText();

}  // namespace lirano
