// Waiting for a notification with a time limit, on a manual clock that the test moves.

#include "runtime/wait.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/test_support.hpp"

namespace tavelle {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

class WaitForTest : public ::testing::Test {
  protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Runtime runtime{2, clock};
    Notify notify;

    // Starts a wait of 3 s; the future holds its answer (or the failure).
    std::future<TaskOutcome<bool>> start_wait() {
        // The callback shares ownership of the promise, as it can run after this method has
        // returned and its locals are gone.
        auto promise = std::make_shared<std::promise<TaskOutcome<bool>>>();
        auto future = promise->get_future();
        // Kept in the fixture so that a test can abort the wait; a second start_wait() would
        // replace it.
        handle = spawn(runtime, wait_for(notify, *clock, 3s),
                       [promise](TaskOutcome<bool> r) { promise->set_value(std::move(r)); });
        return future;
    }
    TaskHandle handle;
};

TEST_F(WaitForTest, APendingWakeUpEndsTheWaitWithoutTime) {
    notify.notify_one();
    auto start = clock->now();
    auto r = run_task(runtime, wait_for(notify, *clock, 3s));
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    // Nobody advances the clock, so only the remembered wake-up can have ended the wait.
    EXPECT_EQ(clock->now(), start);
}

TEST_F(WaitForTest, TimeRunningOutAnswersFalse) {
    auto answer = start_wait();
    // The 3 s count from the moment the wait is on the clock. Advancing earlier would push the
    // deadline back, and answer.get() below, which has no limit, could hang.
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 1; }));
    // 2999 ms leave the wait 1 ms short; the next advance makes exactly 3000.
    clock->advance(2999ms);
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    clock->advance(1ms);
    auto r = answer.get();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

TEST_F(WaitForTest, AWakeUpDuringTheWaitAnswersTrueAndLeavesNoSleeper) {
    auto answer = start_wait();
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 1; }));
    notify.notify_one();
    auto r = answer.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    // Polled, because the answer may arrive a little before the sleeper has left the clock.
    EXPECT_TRUE(testing::eventually([&] { return clock->sleepers() == 0; }));
}

TEST_F(WaitForTest, AWakeUpAfterTheTimeOutWaitsForTheNextWait) {
    auto first = start_wait();
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 1; }));
    clock->advance(3s);
    ASSERT_FALSE(*first.get());
    // The timed-out wait must no longer stand in the notification's line, or it would use up this
    // wake-up and the next wait would find nothing.
    notify.notify_one();
    auto r = run_task(runtime, wait_for(notify, *clock, 3s));
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

TEST_F(WaitForTest, AnAbortedWaitSwallowsNoLaterWakeUp) {
    auto answer = start_wait();
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 1; }));
    handle.abort();
    auto r = answer.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().aborted);
    // Same rule after an abort: with the clock standing still, the next wait can end only if this
    // wake-up was kept for it.
    notify.notify_one();
    auto next = run_task(runtime, wait_for(notify, *clock, 3s));
    ASSERT_TRUE(next);
    EXPECT_TRUE(*next);
}

}  // namespace
}  // namespace tavelle
