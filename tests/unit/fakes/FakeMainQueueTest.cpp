/*
 * Tests a main queue whose clock is moved by the test itself, so delayed and repeating jobs can be
 * checked without waiting. Cancelled timers must stay silent, and a bound callback must not keep
 * its owner alive.
 */
#include <gtest/gtest.h>

#include "FakeMainQueue.h"

namespace lirano::testing {
namespace {

TEST(FakeMainQueue, DelayedJobsFireInTimeOrderOnlyWhenTimeReachesThem) {
    FakeMainQueue queue;
    std::vector<std::string> ran;
    auto late = queue.after(Seconds(30), [&] { ran.push_back("30"); });
    queue.after(Seconds(5), [&] { ran.push_back("5"); queue.post([&] { ran.push_back("posted by 5"); }); });
    auto cancelled = queue.after(Seconds(21), [&] { ran.push_back("21"); });
    cancelled->cancel();
    queue.advance(Seconds(4.9));
    EXPECT_TRUE(ran.empty());
    // The clock goes to 34.9, past both live jobs; what the job at 5 posts must run before the job
    // at 30.
    queue.advance(Seconds(30));
    EXPECT_EQ(ran, (std::vector<std::string>{"5", "posted by 5", "30"}));
}

TEST(FakeMainQueue, RepeatingTimersRunEveryIntervalUntilCancelled) {
    FakeMainQueue queue;
    int ticks = 0;
    const auto start = queue.now();
    auto timer = queue.repeating(Seconds(1), [&] { ++ticks; });
    queue.advance(Seconds(3.5));
    EXPECT_EQ(ticks, 3);
    timer->cancel();
    queue.advance(Seconds(10));
    EXPECT_EQ(ticks, 3);
    // 3.5 and 10 seconds add up to 13500 milliseconds, so the clock runs on after the cancel.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(queue.now() - start).count(), 13500);
}

TEST(FakeMainQueue, BindDropsWorkWhoseOwnerIsGone) {
    FakeMainQueue queue;
    struct Owner { int calls = 0; };
    auto owner = std::make_shared<Owner>();
    auto callback = queue.bind(std::weak_ptr<Owner>(owner), [](Owner& o, int n) { o.calls += n; });
    callback(2);
    queue.runUntilIdle();
    EXPECT_EQ(owner->calls, 2);
    // The owner is released between this call and the drain, so there is nothing left to add 5 to.
    callback(5);
    std::weak_ptr<Owner> weak = owner;
    owner.reset();
    queue.runUntilIdle();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace lirano::testing
