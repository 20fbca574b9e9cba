#pragma once
// The tests' key to every area's state: preconditions and the harness's
// rewind write through it, the program never does.
#include "support/Owned.h"

namespace lirano {

struct StateForTests {
    template <class Writer, class State>
    static State& write(Owned<Writer, State>& owned) {
        return owned.write(typename Owned<Writer, State>::Key{});
    }
};

}  // namespace lirano
