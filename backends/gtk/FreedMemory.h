#pragma once
// Returns to the system what the allocator keeps after a burst of work: the
// start (the runtime check, the web engine's set-up, the first page's
// messages) frees megabytes that glibc's heap keeps resident for reuse.
namespace lirano::gtk {

// Main thread: a few seconds later, once the main loop is idle, gives back
// the free pages of every malloc arena (malloc_trim); calls before that are
// one.
void returnFreedMemoryWhenIdle();

}  // namespace lirano::gtk
