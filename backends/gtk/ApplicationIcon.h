#pragma once
// The application's icon on every window it opens: the hicolor icon named by
// the bundle identifier, which the package installs into the system's theme
// and every bundle also carries in Resources/icons. Window managers and
// taskbars on X11 read it from the windows (_NET_WM_ICON).
#include <filesystem>
#include <optional>

namespace lirano::gtk {

// The icon theme folder a bundle carries.
std::filesystem::path iconDirectoryOf(const std::filesystem::path& bundle);

// Makes the application's icon the default of every window of the default
// display, looked up in the system's themes and then in `bundle`'s own
// folder. Call after GTK is initialised, before the first window is shown.
void useApplicationIcon(const std::optional<std::filesystem::path>& bundle);

}  // namespace lirano::gtk
