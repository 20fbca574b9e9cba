#pragma once
// A system library the platform could not load (its name), whose failure
// every later failure display shows instead. Written only by
// app/MissingLibrary.cpp.
#include <optional>
#include <string>

namespace lirano {

class LibraryWriter;

struct LibraryState {
    std::optional<std::string> missingLibrary;
};

}  // namespace lirano
