// The GLib main queue and the utility background queue on a real main loop.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "GlibMainQueue.h"
#include "UtilityBackgroundQueue.h"

namespace lirano::gtk {
namespace {

// A private main context per test, so nothing leaks between tests.
class MainQueueTest : public ::testing::Test {
protected:
    // The context becomes the thread default before the queue is built, and spinUntil iterates
    // this context alone, so posted work has to land on it.
    void SetUp() override {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        queue_ = std::make_unique<GlibMainQueue>();
    }
    // Reverse order of SetUp: the queue goes while its context is still alive, and the context is
    // popped on the thread that pushed it before the last reference is dropped.
    void TearDown() override {
        queue_.reset();
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // Tests the condition first, so one that already holds returns without running any work. The
    // iteration does not block, which lets the ten second deadline end a test whose work never
    // arrives.
    bool spinUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            g_main_context_iteration(context_, FALSE);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    GMainContext* context_ = nullptr;
    std::unique_ptr<GlibMainQueue> queue_;
};

TEST_F(MainQueueTest, PostedWorkRunsLaterInPostingOrderWhicheverThreadPosted) {
    // No lock is needed: the jobs run inside spinUntil on the test thread, and the other thread
    // only posts.
    std::vector<int> order;
    queue_->post([&] { order.push_back(0); });
    // Joining at once means jobs 1 to 500 are all queued before 501 is posted, which fixes the
    // expected order across threads.
    std::thread([&] {
        for (int i = 1; i <= 500; ++i)
            queue_->post([&order, i] { order.push_back(i); });
    }).join();
    queue_->post([&] {
        order.push_back(501);
        // Work posted from running work comes after everything already queued.
        queue_->post([&] { order.push_back(502); });
    });
    EXPECT_TRUE(order.empty()) << "post must not run the work before returning";
    // 503 entries are the numbers 0 to 502: one post before the thread, 500 from it, 501, and 502
    // posted by 501 itself.
    ASSERT_TRUE(spinUntil([&] { return order.size() == 503; }));
    for (int i = 0; i <= 502; ++i)
        ASSERT_EQ(order[i], i);
}

TEST_F(MainQueueTest, WorkOnTheMainThreadKnowsItIsThere) {
    // Atomic because the other thread and the main loop job both increment it.
    std::atomic<int> answers{0};
    // Both flags start at the opposite of the expected answer, so a job that never wrote its flag
    // fails the test.
    bool fromMain = false, fromOther = true;
    queue_->post([&] { fromMain = queue_->onMainThread(); ++answers; });
    std::thread([&] { fromOther = queue_->onMainThread(); ++answers; }).join();
    ASSERT_TRUE(spinUntil([&] { return answers == 2; }));
    EXPECT_TRUE(fromMain);
    EXPECT_FALSE(fromOther);
}

TEST_F(MainQueueTest, ThrowingWorkIsContainedAndLaterWorkStillRuns) {
    bool later = false;
    // If the exception were not caught around the job, it would leave through the loop iteration
    // in spinUntil and end the test before the second job ran.
    queue_->post([] { throw std::runtime_error("boom"); });
    queue_->post([&] { later = true; });
    EXPECT_TRUE(spinUntil([&] { return later; }));
}

TEST_F(MainQueueTest, DelayedJobsRunOnceInDeadlineOrderUnlessCancelled) {
    std::vector<std::string> ran;
    // The delays are given out of order, 30, 10 and 5 ms, so running in the order of creation
    // would not pass.
    auto late = queue_->after(Seconds(0.03), [&] { ran.push_back("late"); });
    auto cancelled = queue_->after(Seconds(0.01), [&] { ran.push_back("cancelled"); });
    auto early = queue_->after(Seconds(0.005), [&] { ran.push_back("early"); });
    cancelled->cancel();
    cancelled->cancel();  // idempotent
    EXPECT_TRUE(cancelled->cancelled());
    // The cancelled job was due at 10 ms, before "late" at 30 ms, so if it still ran it would show
    // up in the list compared next.
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "late"}));
    late->cancel();  // after it ran: harmless
    EXPECT_TRUE(late->cancelled());
    // A handle that was dropped does not cancel its job.
    bool dropped = false;
    queue_->after(Seconds(0.001), [&] { dropped = true; });
    EXPECT_TRUE(spinUntil([&] { return dropped; }));
}

TEST_F(MainQueueTest, RepeatingTimerRunsUntilItCancelsItself) {
    int runs = 0;
    // Declared before the call so that the job can capture it by reference. The job runs only when
    // the loop is iterated, by which time the handle has been assigned.
    JobHandle timer;
    timer = queue_->repeating(Seconds(0.002), [&] {
        if (++runs == 3)
            timer->cancel();
    });
    ASSERT_TRUE(spinUntil([&] { return runs == 3; }));
    // Give it the chance to run again; it must not.
    bool settled = false;
    // 20 ms spans ten periods of the 2 ms timer, so one that survived its cancel would have raised
    // the count above 3.
    queue_->after(Seconds(0.02), [&] { settled = true; });
    ASSERT_TRUE(spinUntil([&] { return settled; }));
    EXPECT_EQ(runs, 3);
}

TEST(UtilityBackgroundQueueTest, BlockedWorkNeverHoldsUpOtherWork) {
    UtilityBackgroundQueue queue;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false, second = false;
    // This job occupies its worker until release is set. With a single worker the next job could
    // not start, and the wait below would time out after ten seconds.
    queue.run([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
    });
    queue.run([&] {
        std::lock_guard lock(mutex);
        second = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return second; }));
    release = true;
    changed.notify_all();
}

TEST(UtilityBackgroundQueueTest, WorkRunsAtLoweredPriority) {
    UtilityBackgroundQueue queue;
    std::promise<int> nice;
    // On Linux the nice value belongs to each thread, so the job passes its own thread id to read
    // the worker's value, not the main thread's. A higher number means a lower priority.
    queue.run([&] { nice.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)))); });
    auto future = nice.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(future.get(), 10);
}

}  // namespace
}  // namespace lirano::gtk
