// The program's entry: the update swap mode first, then the desktop
// application on GTK.
#include "GtkProgram.h"
#include "app/EntryPoint.h"

int main(int argc, char** argv) {
    const char* programName = argc > 0 && argv[0] ? argv[0] : "lirano-music";
    return lirano::runEntryPoint(argc, argv, [programName](const std::vector<std::string>& arguments) {
        return lirano::gtk::runApplication(programName, arguments);
    });
}
