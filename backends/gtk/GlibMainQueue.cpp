#include "GlibMainQueue.h"

#include <atomic>
#include <cmath>

#include "CallbackGuard.h"

namespace lirano::gtk {

namespace {

// A timeout source owned by a handle; cancelling destroys the source, which
// GLib allows from any thread and after the source already finished.
class TimeoutJob final : public CancellableJob {
public:
    TimeoutJob(std::function<void()> work, bool repeat) : work_(std::move(work)), repeat_(repeat) {}
    ~TimeoutJob() override {
        if (source_)
            g_source_unref(source_);
    }

    void attach(GMainContext* context, guint milliseconds, const std::shared_ptr<TimeoutJob>& self) {
        source_ = g_timeout_source_new(milliseconds);
        // The source keeps the job alive until it is destroyed; the handle
        // the caller gets keeps the source alive for cancel().
        auto* keep = new std::shared_ptr<TimeoutJob>(self);
        g_source_set_callback(source_, &TimeoutJob::fire, keep,
                              [](gpointer data) { delete static_cast<std::shared_ptr<TimeoutJob>*>(data); });
        g_source_attach(source_, context);
    }

    void cancel() override {
        cancelled_ = true;
        if (source_)
            g_source_destroy(source_);
    }
    bool cancelled() const override { return cancelled_; }

private:
    // Runs on the main thread when the timeout expires.
    static gboolean fire(gpointer data) {
        auto& job = **static_cast<std::shared_ptr<TimeoutJob>*>(data);
        if (job.cancelled_)
            return G_SOURCE_REMOVE;
        guard("main-queue timer", [&] { job.work_(); });
        return job.repeat_ && !job.cancelled_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    std::function<void()> work_;
    const bool repeat_;
    std::atomic<bool> cancelled_{false};
    GSource* source_ = nullptr;
};

guint toMilliseconds(Seconds delay) {
    const double ms = std::ceil(delay.count() * 1000.0);
    if (!(ms > 0))
        return 0;
    return ms >= 4e9 ? 4000000000u : static_cast<guint>(ms);
}

}  // namespace

GlibMainQueue::GlibMainQueue()
    : context_(g_main_context_ref_thread_default()), mainThread_(std::this_thread::get_id()) {}

GlibMainQueue::~GlibMainQueue() {
    {
        std::lock_guard lock(mutex_);
        if (drainSource_) {
            g_source_destroy(drainSource_);
            g_source_unref(drainSource_);
            drainSource_ = nullptr;
        }
        pending_.clear();
    }
    g_main_context_unref(context_);
}

void GlibMainQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
    if (drainSource_)
        return;
    // One idle source serves every item posted until it runs, so the order
    // of posting is the order of running, whichever thread posted.
    drainSource_ = g_idle_source_new();
    g_source_set_priority(drainSource_, G_PRIORITY_DEFAULT);
    g_source_set_callback(drainSource_, &GlibMainQueue::drain, this, nullptr);
    g_source_attach(drainSource_, context_);
}

gboolean GlibMainQueue::drain(gpointer data) {
    auto* self = static_cast<GlibMainQueue*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->pending_);
        g_source_unref(self->drainSource_);
        self->drainSource_ = nullptr;
    }
    // Work posted while this batch runs goes to a fresh source, after this
    // batch, so redraws and input still get their turn between batches.
    for (auto& work : batch)
        guard("main-queue work", [&] { work(); });
    return G_SOURCE_REMOVE;
}

JobHandle GlibMainQueue::schedule(Seconds delay, std::function<void()> work, bool repeat) {
    auto job = std::make_shared<TimeoutJob>(std::move(work), repeat);
    job->attach(context_, toMilliseconds(delay), job);
    return job;
}

JobHandle GlibMainQueue::after(Seconds delay, std::function<void()> work) {
    return schedule(delay, std::move(work), false);
}

JobHandle GlibMainQueue::repeating(Seconds interval, std::function<void()> work) {
    // A zero interval would spin the loop; a repeating timer waits at least 1 ms.
    const Seconds floor = interval.count() < 0.001 ? Seconds(0.001) : interval;
    return schedule(floor, std::move(work), true);
}

TimePoint GlibMainQueue::now() const { return Clock::now(); }

bool GlibMainQueue::onMainThread() const { return std::this_thread::get_id() == mainThread_; }

}  // namespace lirano::gtk
