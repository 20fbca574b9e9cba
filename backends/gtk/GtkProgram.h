#pragma once
// The normal mode of the program on GTK: the GtkApplication, its one
// window and web view, and the core's application object on top of them.
#include <string>
#include <vector>

namespace lirano::gtk {

// Runs the GTK event loop until the application ends; returns the exit status.
int runApplication(const char* programName, const std::vector<std::string>& arguments);

}  // namespace lirano::gtk
