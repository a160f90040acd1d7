// The runtime's waiting primitives, driven through real tasks on a multi-threaded runtime.

#include "runtime/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/blocking.hpp"
#include "support/test_support.hpp"

namespace tavelle {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

class RuntimeTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, so the clock has to stand above the
    // runtime whose initialiser takes it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Runtime runtime{4, clock};
};

TEST_F(RuntimeTest, TaskReturnsItsValue) {
    auto r = run_task(runtime, []() -> asio::awaitable<int> { co_return 42; }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
}

TEST_F(RuntimeTest, ExceptionBecomesAFailureNotAnAbort) {
    auto r = run_task(runtime, []() -> asio::awaitable<int> {
        throw std::runtime_error("boom");
        // Never reached, but the co_return is what makes this lambda a coroutine. Without it the
        // throw would leave the call itself, before run_task had a task to run.
        co_return 1;
    }());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().aborted);
    EXPECT_EQ(r.error().what, "boom");
}

TEST_F(RuntimeTest, AbortEndsTheTaskAtItsSleep) {
    std::promise<TaskOutcome<void>> ended;
    // The clock goes in as a parameter because a coroutine's frame keeps its parameters but not
    // the lambda's captures, and this lambda is a temporary that is gone when the statement ends.
    auto handle = spawn(
        runtime,
        [](Clock& c) -> asio::awaitable<void> { co_await c.sleep(std::chrono::hours(1)); }(*clock),
        [&](TaskOutcome<void> r) { ended.set_value(r); });
    // The abort is meant to hit a task that is already asleep; without this wait it could come
    // before the task has reached its sleep.
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 1; }));
    handle.abort();
    auto f = ended.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().aborted);
    // Read once, with no polling: the sleeper has to be off the clock by the time the completion
    // callback has delivered the outcome.
    EXPECT_EQ(clock->sleepers(), 0U) << "an aborted sleeper must leave the clock";
    EXPECT_TRUE(handle.finished());
}

TEST_F(RuntimeTest, ManualClockWakesSleepersInOrderWhenAdvanced) {
    std::atomic<int> woke{0};
    // The coroutines reach clock and woke through this lambda's captures, so it is a named local
    // that stays until both sleepers are done.
    auto sleeper = [&](Clock::duration d, int id) -> asio::awaitable<void> {
        co_await clock->sleep(d);
        woke = id;
    };
    std::promise<void> a_done;
    std::promise<void> b_done;
    spawn(runtime, sleeper(1s, 1), [&](TaskOutcome<void>) { a_done.set_value(); });
    spawn(runtime, sleeper(5s, 2), [&](TaskOutcome<void>) { b_done.set_value(); });
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 2; }));
    // One millisecond short of the first deadline, so both still sleep. The next 1 ms makes 1 s
    // and wakes the first, and 4 s more make 5 s for the second.
    clock->advance(999ms);
    EXPECT_EQ(clock->sleepers(), 2U);
    clock->advance(1ms);
    ASSERT_EQ(a_done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(clock->sleepers(), 1U);
    clock->advance(4s);
    ASSERT_EQ(b_done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(ManualClockAuto, JumpsOnlyWhileNoOutsideWorkRuns) {
    auto clock = std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance);
    Runtime runtime(2, clock);
    auto start = clock->now();
    auto r = run_task(runtime, [](Clock& c) -> asio::awaitable<int> {
        co_await c.sleep(std::chrono::minutes(5));
        co_await c.sleep(std::chrono::seconds(2));
        co_return 0;
    }(*clock));
    ASSERT_TRUE(r);
    // Nothing here calls advance(): the clock jumps by itself while the task sleeps. The sum must
    // be exact, 300 s + 2 s = 302 s, so each jump lands on its deadline and not past it.
    EXPECT_EQ(clock->now() - start, std::chrono::minutes(5) + std::chrono::seconds(2));

    clock->begin_outside_work();
    std::promise<void> done;
    spawn(
        runtime, [](Clock& c) -> asio::awaitable<void> { co_await c.sleep(1s); }(*clock),
        [&](TaskOutcome<void>) { done.set_value(); });
    auto f = done.get_future();
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 1; }));
    // These 50 ms are real time. The sleeper is already on the clock, so without the outside work
    // the jump would have come by now.
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout) << "jumped during outside work";
    // No new sleep starts after this, so the end of the outside work must itself let the clock
    // jump for the sleeper that is already there.
    clock->end_outside_work();
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
}

TEST_F(RuntimeTest, OneShotDeliversAValueSentFromAnotherThread) {
    auto [tx, rx] = one_shot<std::string>();
    // The sender moves into the thread, and the lambda is mutable because send() is called on that
    // captured copy. The 20 ms give the receiver time to be waiting first.
    std::thread sender([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        tx.send("hazır");
    });
    auto r = run_task(
        runtime,
        [](OneShotReceiver<std::string> rx) -> asio::awaitable<std::optional<std::string>> {
            co_return co_await rx.receive();
        }(std::move(rx)));
    sender.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value_or("none"), "hazır");
}

TEST_F(RuntimeTest, DroppingTheSenderWakesTheReceiverWithNothing) {
    auto [tx, rx] = one_shot<bool>();
    std::promise<TaskOutcome<std::optional<bool>>> got;
    spawn(
        runtime,
        [](OneShotReceiver<bool> rx) -> asio::awaitable<std::optional<bool>> {
            co_return co_await rx.receive();
        }(std::move(rx)),
        [&](auto r) { got.set_value(r); });
    auto f = got.get_future();
    // The sender is still held by this scope, so the receiver must keep waiting; the inner block
    // below then takes it over and destroys it unsent.
    EXPECT_EQ(f.wait_for(30ms), std::future_status::timeout);
    { auto dropped = std::move(tx); }
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto r = f.get();
    ASSERT_TRUE(r);
    // Two layers: the task itself succeeded, and the optional inside it is empty. A dropped sender
    // is an answer, not a failure.
    EXPECT_FALSE(r->has_value());
}

TEST_F(RuntimeTest, SignalFiredBeforeTheWaitIsNotLost) {
    auto [tx, rx] = one_shot_signal();
    // Sent before the receiving coroutine even exists, so the channel has to keep the signal until
    // someone asks for it.
    tx.send(Fired{});
    auto r = run_task(runtime, [](SignalReceiver rx) -> asio::awaitable<bool> {
        co_return (co_await rx.receive()).has_value();
    }(std::move(rx)));
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

TEST_F(RuntimeTest, NotifyRemembersExactlyOnePendingWakeUp) {
    Notify notify;
    notify.notify_one();
    notify.notify_one();  // still only one remembered
    auto first = run_task(runtime, [](Notify& n) -> asio::awaitable<int> {
        co_await n.notified();
        co_return 1;
    }(notify));
    ASSERT_TRUE(first);

    std::promise<void> second_done;
    spawn(
        runtime, [](Notify& n) -> asio::awaitable<void> { co_await n.notified(); }(notify),
        [&](TaskOutcome<void>) { second_done.set_value(); });
    auto f = second_done.get_future();
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout) << "a second wake-up was remembered";
    // Besides proving that a fresh wake-up works, this lets the task finish before notify and
    // second_done, which it uses by reference, go out of scope.
    notify.notify_one();
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
}

TEST_F(RuntimeTest, NotifyWakesOneWaiterOnly) {
    Notify notify;
    std::atomic<int> woken{0};
    auto waiter = [&]() -> asio::awaitable<void> {
        co_await notify.notified();
        ++woken;
    };
    auto h1 = spawn(runtime, waiter(), [](TaskOutcome<void>) {});
    auto h2 = spawn(runtime, waiter(), [](TaskOutcome<void>) {});
    // Time for both tasks to start waiting. Should neither be there yet, the wake-up is remembered
    // for one of them, and the count still comes to 1.
    std::this_thread::sleep_for(30ms);
    notify.notify_one();
    ASSERT_TRUE(testing::eventually([&] { return woken == 1; }));
    // A second waiter woken by mistake gets time to show itself before the count is read again.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(woken, 1);
    notify.notify_one();
    EXPECT_TRUE(testing::eventually([&] { return woken == 2; }));
}

TEST_F(RuntimeTest, SemaphoreLimitsHoldersAndSurvivesAnAbortedWaiter) {
    Semaphore sem(2);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto worker = [&]() -> asio::awaitable<void> {
        // The permit is held until the coroutine's frame lets go of it at the end, after the count
        // below has gone down. The other way round, the next worker could enter early and be
        // counted as a third.
        auto permit = co_await sem.acquire();
        int now = ++inside;
        int seen = most.load();
        // Raises most to now unless another worker has already done so. A failed exchange reloads
        // seen: with now 2 and seen 1, if someone else stores 2 first, seen becomes 2 and the loop
        // ends.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        co_await clock->sleep(1s);
        --inside;
    };
    std::atomic<int> finished{0};
    for (int i = 0; i < 5; ++i)
        spawn(runtime, worker(), [&](TaskOutcome<void>) { ++finished; });
    // Two sleepers mean that both permits are taken, so whoever comes next has to wait.
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 2; }));
    // A waiter that gives up must not take a permit with it.
    auto quitter = spawn(
        runtime, [](Semaphore& s) -> asio::awaitable<void> { auto p = co_await s.acquire(); }(sem),
        [](TaskOutcome<void>) {});
    std::this_thread::sleep_for(20ms);
    quitter.abort();
    // Five workers, two at a time, need three rounds (2 + 2 + 1). Ten leave room for rounds where
    // only one had reached its sleep, and still bound the loop.
    for (int round = 0; round < 10 && finished < 5; ++round) {
        ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() > 0 || finished == 5; }));
        clock->advance(1s);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(testing::eventually([&] { return finished == 5; }));
    EXPECT_EQ(most, 2);
    // Both permits are back, so the aborted waiter kept none.
    EXPECT_EQ(sem.available(), 2U);
}

TEST_F(RuntimeTest, SemaphoreServesWaitersAheadFirstInTheirOrder) {
    Semaphore sem(1);
    std::mutex mutex;
    std::vector<std::string> order;
    auto holder = [&]() -> asio::awaitable<void> {
        auto permit = co_await sem.acquire();
        co_await clock->sleep(1s);
    };
    auto waiter = [&](std::string name, Semaphore::Turn turn) -> asio::awaitable<void> {
        // With a single permit the waiters pass one at a time, and each writes its name while
        // holding it, so the list shows the order of service.
        auto permit = co_await sem.acquire(turn);
        std::lock_guard lock(mutex);
        order.push_back(std::move(name));
    };
    std::atomic<int> finished{0};
    auto done = [&](TaskOutcome<void>) { ++finished; };
    spawn(runtime, holder(), done);
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 1; }));
    // They come one after another: a and b in line, then X, one that gives up, and Y ahead.
    TaskHandle quitter;
    const std::pair<const char*, Semaphore::Turn> arrivals[] = {
        {"a", Semaphore::Turn::InLine}, {"b", Semaphore::Turn::InLine},
        {"X", Semaphore::Turn::Ahead},  {"quitter", Semaphore::Turn::Ahead},
        {"Y", Semaphore::Turn::Ahead}};
    for (std::size_t i = 0; i < std::size(arrivals); ++i) {
        auto task = spawn(runtime, waiter(arrivals[i].first, arrivals[i].second), done);
        // The string_view compares the text; comparing the bare pointers would not.
        if (std::string_view(arrivals[i].first) == "quitter") quitter = task;
        // Each arrival must be in line before the next is spawned, or the tasks could reach the
        // semaphore in any order.
        ASSERT_TRUE(testing::eventually([&] { return sem.waiting() == i + 1; }));
    }
    quitter.abort();
    // The one finished task is the quitter. The holder still sleeps, and four of the five arrivals
    // remain.
    ASSERT_TRUE(testing::eventually([&] { return finished == 1 && sem.waiting() == 4; }));
    // One advance is enough, since only the holder sleeps: each waiter's returned permit lets the
    // next one in. Quitter, holder and four waiters make 6.
    clock->advance(1s);
    ASSERT_TRUE(testing::eventually([&] { return finished == 6; }));
    // X and Y pass a and b, which came earlier, yet keep their own order of arrival.
    EXPECT_EQ(order, (std::vector<std::string>{"X", "Y", "a", "b"}));
    EXPECT_EQ(sem.available(), 1U);
}

TEST_F(RuntimeTest, BlockingWorkRunsOffTheRuntimeAndPassesErrorsBack) {
    auto ok = run_task(runtime, run_blocking(runtime, [] { return std::string("tamam"); }));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "tamam");
    // The lambda states its return type because a body that only throws would be deduced as void.
    auto bad = run_task(runtime,
                        run_blocking(runtime, []() -> int { throw std::runtime_error("socket"); }));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().what, "socket");
}

}  // namespace
}  // namespace tavelle
