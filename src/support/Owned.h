#pragma once
// State that any file may read and only its own area may write. The writer
// class (one per area, defined in the area's file) and the tests' StateForTests
// are the only ones that can make the key `write` takes, so a write from
// anywhere else does not compile.
#include <utility>

namespace lirano {

struct StateForTests;

template <class Writer, class State>
class Owned {
public:
    class Key {
        friend Writer;
        friend StateForTests;
        Key() = default;
    };

    Owned() = default;
    explicit Owned(State initial) : state_(std::move(initial)) {}

    const State& operator*() const noexcept { return state_; }
    const State* operator->() const noexcept { return &state_; }
    State& write(Key) noexcept { return state_; }

private:
    State state_;
};

}  // namespace lirano
