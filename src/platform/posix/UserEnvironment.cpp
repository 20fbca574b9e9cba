/*
 * Changes environment variables for this program and rebuilds the environment with those changes
 * undone. Each change first records the value found before it in a mutex-guarded map. The rebuild
 * copies `environ` without the recorded names, then appends the ones that had a value.
 */
#include "platform/posix/UserEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace lirano {
namespace {

std::mutex changedMutex;
// Written while the program starts, before it starts anything.
std::map<std::string, std::optional<std::string>>& changed() {
    static std::map<std::string, std::optional<std::string>> variables;
    return variables;
}

}  // namespace

void setForThisProgram(const char* name, const char* value, Overwrite overwrite) {
    const char* current = std::getenv(name);
    if (current && overwrite == Overwrite::No)
        return;
    {
        std::lock_guard lock(changedMutex);
        // try_emplace keeps the first record: on a second call for the same name `current` is
        // already the program's own value and must not pass for the user's.
        changed().try_emplace(name, current ? std::optional<std::string>(current) : std::nullopt);
    }
    ::setenv(name, value, 1);
}

std::vector<std::pair<std::string, std::optional<std::string>>> variablesChangedForThisProgram() {
    std::lock_guard lock(changedMutex);
    return {changed().begin(), changed().end()};
}

std::vector<std::string> userEnvironment() {
    const auto variables = variablesChangedForThisProgram();
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const std::string name(*entry, equals ? static_cast<std::size_t>(equals - *entry) : std::strlen(*entry));
        bool ours = false;
        for (const auto& [changedName, value] : variables)
            ours = ours || changedName == name;
        if (!ours)
            entries.emplace_back(*entry);
    }
    // A name recorded without a value is left out entirely, since `NAME=` would count as set.
    for (const auto& [name, value] : variables)
        if (value)
            entries.push_back(name + "=" + *value);
    return entries;
}

}  // namespace lirano
