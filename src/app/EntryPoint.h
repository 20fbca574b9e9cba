#pragma once
// The process's two modes, told apart by the first argument before anything
// else happens: the update swap mode, or the normal desktop application.
#include <functional>
#include <string>
#include <vector>

namespace lirano {

// The arguments without the program path; empty when the raw list is empty.
std::vector<std::string> updateArgumentsFrom(int argc, char** argv);

// Runs the swap mode when the first argument is exactly "--swap-application-update"
// (returning its status); otherwise calls `normalMode` with the arguments.
int runEntryPoint(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& normalMode);

}  // namespace lirano
