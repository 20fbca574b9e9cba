#pragma once
// The main queue on the GLib main context that GTK runs: posted work runs
// in posting order from one idle source, delayed work and timers are GLib
// timeout sources with handles that destroy them.
#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/MainQueue.h"

namespace lirano::gtk {

class GlibMainQueue final : public MainQueue {
public:
    // Binds to the thread-default main context of the calling thread (the
    // global default context when none is pushed); that thread is the main thread.
    GlibMainQueue();
    ~GlibMainQueue() override;

    void post(std::function<void()> work) override;
    JobHandle after(Seconds delay, std::function<void()> work) override;
    JobHandle repeating(Seconds interval, std::function<void()> work) override;
    TimePoint now() const override;
    bool onMainThread() const override;

private:
    // Runs on the main thread from the idle source.
    static gboolean drain(gpointer self);
    JobHandle schedule(Seconds delay, std::function<void()> work, bool repeat);

    GMainContext* context_;
    std::thread::id mainThread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
    GSource* drainSource_ = nullptr;  // attached while work is pending
};

}  // namespace lirano::gtk
