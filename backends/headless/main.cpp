/*
 * Prints a no-window notice and returns 1 from the callback handed to the shared entry point.
 */
#include <cstdio>

#include "app/EntryPoint.h"

int main(int argc, char** argv) {
    return lirano::runEntryPoint(argc, argv, [](const std::vector<std::string>&) {
        std::fprintf(stderr, "lirano-music: this build has no window (the GTK backend was not built).\n");
        return 1;
    });
}
