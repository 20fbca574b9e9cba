#pragma once
// The environment the user started the program with. The program sets a
// few variables for its own start (how GTK renders, where it finds its
// defaults); every program it starts in turn gets the user's environment
// as it was, with none of those unless the user had set them.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirano {

enum class Overwrite { No, Yes };

// Sets `name` for this program itself, remembering the user's own value
// (or its absence) the first time. With Overwrite::No a value the user
// set is kept, and so is the user's environment for it.
void setForThisProgram(const char* name, const char* value, Overwrite overwrite);
// Each variable changed through setForThisProgram, with the user's value
// (nothing: the user had not set it).
std::vector<std::pair<std::string, std::optional<std::string>>> variablesChangedForThisProgram();
// The current environment ("NAME=value" entries) with every such variable
// as the user had it.
std::vector<std::string> userEnvironment();

}  // namespace lirano
