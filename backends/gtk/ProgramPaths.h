#pragma once
// Where the running program sits: the bundle from the executable's own path
// (…/X.app/Contents/MacOS/lirano-music), and the identifiers derived from it.
#include <filesystem>
#include <optional>
#include <string>

namespace lirano::gtk {

// The bundle of the running program, when the executable lies inside one.
std::optional<std::filesystem::path> runningBundle();
// The bundle that holds `program`, when its path has the bundle's shape.
std::optional<std::filesystem::path> bundleOfProgram(const std::filesystem::path& program);

// The channel extension's folder inside a bundle.
std::filesystem::path extensionDirectoryOf(const std::filesystem::path& bundle);
// The web engine module inside a bundle.
std::filesystem::path webEngineModuleOf(const std::filesystem::path& bundle);

// The GApplication id for a bundle: the bundle identifier plus a digest of
// the bundle's canonical path. Starting the same copy again brings its
// window to the front; another copy (an earlier verified one) is a separate
// application, as distinct bundles are on the desktop.
std::string applicationIdFor(const std::string& bundleIdentifier, const std::filesystem::path& bundle);

}  // namespace lirano::gtk
