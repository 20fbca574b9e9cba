#pragma once
// Whether the page shown went (a new document, the end of its web process)
// and none of the local origin has loaded since, and the events kept for the
// next one: what ended while no page could hear it. Written only by
// web/PageEnd.cpp.
#include <string>
#include <vector>

namespace lirano {

class PageWriter;

struct PageState {
    bool pageGone = false;
    std::vector<std::string> pageEventsAfterLoad;
    // The page gone was replaced by a new document of the main frame that
    // has not finished loading (so it is there to be told, once its scripts
    // listen), rather than by no document at all.
    bool pageCommitted = false;
};

}  // namespace lirano
