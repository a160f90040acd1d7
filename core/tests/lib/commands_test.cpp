// The command surface: dispatch by exact name, argument decoding before any code runs, and the
// take/store/abort semantics of the shared slots.

#include "lib/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "support/test_support.hpp"

namespace tavelle {
namespace {

using namespace std::chrono_literals;

// Only for commands that answer before call() returns: the callback writes into a local variable,
// and a missing answer throws. The default null stands for a call without arguments.
CommandResult call_sync(App& app, std::string_view name, const nlohmann::json& args = nullptr) {
    std::optional<CommandResult> answer;
    app.call(name, args, [&](CommandResult r) { answer = std::move(r); });
    if (!answer) throw std::runtime_error("a sync command must answer in the same turn");
    return *answer;
}

class CommandSurface : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared after the folder and the clock because it is built from them; members are destroyed
    // in reverse, so the App goes first. The manual clock moves only when a test advances it, so a
    // task sleeping on it stays parked until then.
    App app{{.exe_dir = dir.path(), .clock = clock, .threads = 2}};
};

TEST_F(CommandSurface, RejectsUnknownNamesAndBadArgumentsBeforeRunning) {
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* expected;
    };
    // The cases go from the outside in: the name with its exact case, then the shape of the
    // arguments, then a missing key, a wrong type and a key missing inside an object. The full
    // messages are compared, so their wording is part of the contract.
    const Case cases[] = {
        {"no_such_command", nlohmann::json::object(), "command no_such_command not found"},
        {"Get_Dev_Flags", nullptr, "command Get_Dev_Flags not found"},
        {"set_provisioning_active", nlohmann::json::object(),
         "invalid args for command `set_provisioning_active`: missing required key `active`"},
        {"set_provisioning_active",
         {{"active", 1}},
         "invalid args for command `set_provisioning_active`: argument `active`: expected a "
         "boolean, got an integer"},
        {"set_provisioning_active", nlohmann::json::array({true}),
         "invalid args for command `set_provisioning_active`: arguments must be a JSON object, "
         "not an array"},
        {"submit_reconnect_address",
         {{"addr", nullptr}},
         "invalid args for command `submit_reconnect_address`: argument `addr`: expected a "
         "string, got null"},
        {"save_profile",
         {{"profile", {{"customerName", "A"}}}},
         "invalid args for command `save_profile`: argument `profile`: missing key `deviceNumber`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_sync(app, c.name, c.args), std::unexpected(std::string(c.expected)))
            << c.name;
    }
    // The flag would have been set if the handler had run for one of the bad `active` calls, such
    // as the integer 1.
    EXPECT_FALSE(app.state().provisioning_active) << "a rejected call must not reach the core";
}

TEST(CommandTable, DecodesEveryArgumentTypeStrictly) {
    Runtime runtime(2);
    CommandTable table(runtime);
    std::atomic<int> reached{0};
    // Types and argument names pair up by position: the first string is `deviceId` and the 32-bit
    // integer is `releaseNoticeDays`. Changing the order of one list means changing the other.
    table.add_sync<std::string, std::vector<std::string>, bool, std::int32_t>(
        "start_like", {"deviceId", "selectedPackages", "keepRecents", "releaseNoticeDays"},
        [&](std::string, std::vector<std::string>, bool, std::int32_t days) -> CommandResult {
            ++reached;
            return Json(days);
        });
    auto call = [&](nlohmann::json args) {
        std::optional<CommandResult> r;
        table.call("start_like", args, [&](CommandResult x) { r = std::move(x); });
        return *r;
    };
    // The unknown key "extra" is ignored; strictness applies only to the arguments the command
    // names.
    nlohmann::json good = {{"deviceId", "S"},
                           {"selectedPackages", {"a", "b"}},
                           {"keepRecents", false},
                           {"releaseNoticeDays", 7},
                           {"extra", 1}};
    EXPECT_EQ(call(good), CommandResult(Json(7)));

    struct Bad {
        const char* key;
        nlohmann::json value;
        const char* why;
    };
    // The integers sit just outside what 32 bits can hold. Cut down to 32 bits, 4294967296 would
    // become 0 and -2147483649 would become 2147483647, both believable numbers of days, so the
    // range must be checked before the conversion.
    const Bad bad[] = {
        {"releaseNoticeDays", "7",
         "argument `releaseNoticeDays`: expected an integer, got a string"},
        {"releaseNoticeDays", 7.5,
         "argument `releaseNoticeDays`: expected an integer, got a fractional number"},
        {"releaseNoticeDays", 4294967296LL,
         "argument `releaseNoticeDays`: integer out of the 32-bit range"},
        {"releaseNoticeDays", -2147483649LL,
         "argument `releaseNoticeDays`: integer out of the 32-bit range"},
        {"selectedPackages", nlohmann::json::array({"a", 1}),
         "argument `selectedPackages`: element 1 must be a string, got an integer"},
        {"selectedPackages", "a",
         "argument `selectedPackages`: expected an array of strings, got a string"},
        {"keepRecents", "true", "argument `keepRecents`: expected a boolean, got a string"},
    };
    for (const auto& b : bad) {
        // Starts from a fresh copy of the good arguments and spoils one key, so the error can only
        // come from that key.
        auto args = good;
        args[b.key] = b.value;
        EXPECT_EQ(call(args),
                  std::unexpected("invalid args for command `start_like`: " + std::string(b.why)))
            << b.key;
    }
    auto negative = good;
    negative["releaseNoticeDays"] = -3;
    EXPECT_EQ(call(negative), CommandResult(Json(-3)));
    // Only the good call and the negative one reached the handler; the seven bad ones were turned
    // away while decoding. The value -3 passes because decoding checks type and range, not
    // meaning.
    EXPECT_EQ(reached, 2);
}

TEST(CommandTable, TaskCommandsAnswerLaterAndCanBeCancelled) {
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime(2, clock);
    CommandTable table(runtime);
    table.add_task<std::int32_t>("wait_seconds", {"s"},
                                 [&](std::int32_t s) -> asio::awaitable<CommandResult> {
                                     // Sleeping on the manual clock keeps the task suspended until
                                     // the test advances it, so the answer can't arrive within the
                                     // call.
                                     co_await clock->sleep(std::chrono::seconds(s));
                                     co_return Json(s);
                                 });
    std::promise<CommandResult> first;
    std::promise<CommandResult> second;
    bool answered_in_turn = false;
    table.call("wait_seconds", {{"s", 1}}, [&](CommandResult r) { first.set_value(std::move(r)); });
    table.call("wait_seconds", {{"s", 60}}, [&](CommandResult r) {
        answered_in_turn = true;
        second.set_value(std::move(r));
    });
    // The 60 s command can't have finished yet, so an answer already given here would mean that
    // call() had run the callback itself.
    EXPECT_FALSE(answered_in_turn);
    // Both tasks must be asleep before the clock moves. One that began its sleep after the advance
    // would count its second from the new time and never wake, leaving get() below waiting for
    // ever. The loop allows up to 5 s of real time.
    for (int i = 0; i < 500 && clock->sleepers() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    // Wakes the 1 s sleeper and leaves the other with 59 s to go, so the second can end only by
    // being cancelled.
    clock->advance(1s);
    EXPECT_EQ(first.get_future().get(), CommandResult(Json(1)));
    table.cancel_all();
    // A cancelled command still answers its caller, with an error text, so whoever waits for the
    // reply isn't left hanging.
    EXPECT_EQ(second.get_future().get(), std::unexpected(std::string("İşlem iptal edildi.")));
    // The answer can arrive slightly before the table has counted the task as finished, so the
    // count is given time to drop to zero.
    for (int i = 0; i < 500 && table.running() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(table.running(), 0U);
}

TEST_F(CommandSurface, ResumeFiresTheWaitingSignalOnlyOnce) {
    auto [tx, rx] = one_shot_signal();
    app.state().accounts_cleared.store(std::move(tx));
    EXPECT_EQ(call_sync(app, "resume_provisioning_after_accounts"), CommandResult(Json(nullptr)));
    // The command takes the sender out of the slot before firing it, which is why a second call
    // has nothing left to fire.
    EXPECT_TRUE(app.state().accounts_cleared.empty());
    // The second finds the slot empty and still answers null.
    EXPECT_EQ(call_sync(app, "resume_provisioning_after_accounts"), CommandResult(Json(nullptr)));
    // The signal was fired before anyone waited, and the receiver must still get it. A value means
    // it was fired; a sender dropped unused would give none.
    auto got = testing::run_task(app.runtime(), [](SignalReceiver rx) -> asio::awaitable<bool> {
        co_return (co_await rx.receive()).has_value();
    }(std::move(rx)));
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got);
}

TEST_F(CommandSurface, RetryWithNobodyWaitingIsNotKeptForALaterWaiter) {
    // Nobody is waiting, so the choice is discarded, and the caller still gets null and not an
    // error.
    EXPECT_EQ(call_sync(app, "retry_provisioning"), CommandResult(Json(nullptr)));
    // A run that starts waiting afterwards gets the choice made while it waits, not the old one.
    auto [tx, rx] = one_shot<bool>();
    // The earlier command meant false and the next one means true, so the value received shows
    // which of the two reached the waiter.
    app.state().device_owner_retry.store(std::move(tx));
    EXPECT_EQ(call_sync(app, "retry_device_owner_with_reboot"), CommandResult(Json(nullptr)));
    auto got = testing::run_task(
        app.runtime(), [](OneShotReceiver<bool> rx) -> asio::awaitable<std::optional<bool>> {
            co_return co_await rx.receive();
        }(std::move(rx)));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::optional<bool>(true));
}

TEST(AppLifetime, ARunStillWaitingForTheOperatorWhenTheWizardEndsFreesCleanly) {
    // The run waits for the retry choice; its sender stays in the slot when the App goes. Under
    // the address sanitizer this catches the slot outliving the runtime its timers belong to.
    testing::TempDir dir;
    auto app = std::make_unique<App>(App::Options{.exe_dir = dir.path(), .threads = 2});
    auto [tx, rx] = one_shot<bool>();
    app->state().device_owner_retry.store(std::move(tx));
    // Shared between the test and the coroutine, so the flag exists for as long as either of them
    // uses it.
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    // The receiver and the flag are passed as parameters because a coroutine keeps its own copy of
    // those. Captures would live in the temporary lambda, which is gone once this statement ends
    // while the task is still waiting.
    spawn(
        app->runtime(),
        [](OneShotReceiver<bool> rx, std::shared_ptr<std::atomic<bool>> waiting)
            -> asio::awaitable<void> {
            *waiting = true;
            (void)co_await rx.receive();
        }(std::move(rx), waiting),
        [](TaskOutcome<void>) {});
    for (int i = 0; i < 2000 && !*waiting; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(*waiting);
    // The flag is set just before the wait begins, so seeing it true doesn't yet mean the
    // coroutine is suspended.
    std::this_thread::sleep_for(20ms);  // into the wait itself
    // Destroys the App while its slot still holds the sender and a task is waiting on the other
    // end. The test passes if this returns without a crash or a sanitizer report.
    app.reset();
}

TEST_F(CommandSurface, RetryChoicesCarryTheirMeaning) {
    // Both commands answer the same waiting question: false means try again as things are, true
    // means reboot the phone first.
    for (auto [command, expected] : {std::pair{"retry_provisioning", false},
                                     std::pair{"retry_device_owner_with_reboot", true}}) {
        auto [tx, rx] = one_shot<bool>();
        app.state().device_owner_retry.store(std::move(tx));
        call_sync(app, command);
        auto got = testing::run_task(
            app.runtime(), [](OneShotReceiver<bool> rx) -> asio::awaitable<std::optional<bool>> {
                co_return co_await rx.receive();
            }(std::move(rx)));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, std::optional<bool>(expected)) << command;
    }
}

TEST_F(CommandSurface, CancelWhileTheRetryDecisionWaitsAbortsAndDropsTheChannel) {
    // A stand-in for the provisioning run, parked where only an abort can reach it (the manual
    // clock is never advanced), while its retry channel waits in the slot.
    auto [tx, rx] = one_shot<bool>();
    app.state().device_owner_retry.store(std::move(tx));
    // Shared with the completion callback, so the promise still exists if the run ends after a
    // failed assertion has left the test.
    auto ended = std::make_shared<std::promise<TaskOutcome<bool>>>();
    auto handle = spawn(
        app.runtime(),
        [](App& a) -> asio::awaitable<bool> {
            co_await a.runtime().clock().sleep(std::chrono::hours(1));
            co_return true;
        }(app),
        [ended](TaskOutcome<bool> r) { ended->set_value(std::move(r)); });
    // The slot gets a copy of the handle and the test keeps its own, which it needs to stop the
    // run if the command fails to.
    app.state().provisioning_task.store(handle);

    EXPECT_EQ(call_sync(app, "cancel_provisioning"), CommandResult(Json(nullptr)));
    auto future = ended->get_future();
    bool stopped = future.wait_for(10s) == std::future_status::ready;
    if (!stopped) handle.abort();  // let the stand-in go before the test ends
    ASSERT_TRUE(stopped) << "cancel_provisioning did not abort the run";
    auto outcome = future.get();
    ASSERT_FALSE(outcome.has_value());
    // Tells an abort from a run that ended with an exception, which would also leave the outcome
    // without a value.
    EXPECT_TRUE(outcome.error().aborted);
    // Cancelling has to empty both slots. A sender left behind could take a later retry command
    // meant for the next run.
    EXPECT_TRUE(app.state().provisioning_task.empty());
    EXPECT_TRUE(app.state().device_owner_retry.empty());
    // The channel was dropped without a choice: its receiver learns that at once.
    auto choice = testing::run_task(
        app.runtime(), [](OneShotReceiver<bool> rx) -> asio::awaitable<std::optional<bool>> {
            co_return co_await rx.receive();
        }(std::move(rx)));
    ASSERT_TRUE(choice);
    // No value means the sender was dropped. It must not read as false, which would be the
    // operator's choice to retry without a reboot.
    EXPECT_EQ(*choice, std::nullopt);
}

TEST_F(CommandSurface, CancelLeavesTheAccountsSlotAlone) {
    auto [tx, rx] = one_shot_signal();
    app.state().accounts_cleared.store(std::move(tx));
    // No run is stored here, so this also shows that cancelling with nothing to cancel still
    // answers. The accounts signal belongs to a different wait and must survive.
    call_sync(app, "cancel_provisioning");
    EXPECT_FALSE(app.state().accounts_cleared.empty());
}

TEST_F(CommandSurface, RecheckBeforeAnyoneWaitsIsRemembered) {
    EXPECT_EQ(call_sync(app, "recheck_accounts_now"), CommandResult(Json(nullptr)));
    // The account loop's next wait returns at once instead of waiting out its interval.
    auto r = testing::run_task(
        app.runtime(),
        [](App& a) -> asio::awaitable<bool> {
            // The request is kept until someone waits, unlike a retry choice, which is lost when
            // nobody is waiting. A recheck that came slightly early would otherwise be missed for
            // a whole interval.
            co_await a.state().account_recheck.notified();
            co_return true;
        }(app),
        std::chrono::seconds(10));
    // If the request had been forgotten, the wait would run into the 10 s limit and give no
    // result.
    ASSERT_TRUE(r);
}

TEST_F(CommandSurface, ReconnectAddressReplacesTheOneStored) {
    call_sync(app, "submit_reconnect_address", {{"addr", "192.168.1.5:5555"}});
    call_sync(app, "submit_reconnect_address", {{"addr", "192.168.1.9:41000"}});
    // Only the newest address is kept; the first one was never read and is simply replaced. Taking
    // it empties the slot, so one address can't be used for two reconnects.
    EXPECT_EQ(app.state().reconnect_address.take(),
              std::optional<std::string>("192.168.1.9:41000"));
    EXPECT_EQ(app.state().reconnect_address.take(), std::nullopt);
}

TEST_F(CommandSurface, CloseGuardFollowsTheFlag) {
    std::vector<std::string> seen;
    app.events().listen([&](std::string_view e, const Json& payload) {
        // Name and payload are joined into one string, so a single comparison covers both; an
        // event without data shows as "close-blocked:null".
        seen.push_back(std::string(e) + ":" + payload.dump());
    });
    EXPECT_EQ(decide_close(app), CloseDecision::Allow);
    call_sync(app, "set_provisioning_active", {{"active", true}});
    EXPECT_EQ(decide_close(app), CloseDecision::Block);
    // Only the refused close sends an event. The allowed one before it added nothing, or the list
    // would hold two entries.
    EXPECT_EQ(seen, std::vector<std::string>{"close-blocked:null"});
    call_sync(app, "set_provisioning_active", {{"active", false}});
    EXPECT_EQ(decide_close(app), CloseDecision::Allow);
    EXPECT_EQ(seen.size(), 1U);
}

TEST_F(CommandSurface, ProvisioningStateTellsARunUnderWayFromOneThatEnded) {
    auto snap = call_sync(app, "get_provisioning_state");
    ASSERT_TRUE(snap);
    EXPECT_EQ((*snap)["running"], false);
    // Before any run the screen is null, while `running` is a plain false, so a reader of the
    // snapshot can tell "nothing yet" from a run that ended on a screen.
    EXPECT_TRUE((*snap)["screen"].is_null());

    // A stand-in for the run, parked until it is aborted, with the run's memory fed by its events.
    app.run_state().begin("R1", "Ayşe", "42");
    app.events().emit("account-scan-update",
                      Json{{"phase", "waitingManual"}, {"message", "m"}, {"accounts", Json::array()}});
    auto ended = std::make_shared<std::promise<void>>();
    auto handle = spawn(
        app.runtime(),
        [](App& a) -> asio::awaitable<void> {
            co_await a.runtime().clock().sleep(std::chrono::hours(1));
        }(app),
        [ended](TaskOutcome<void>) { ended->set_value(); });
    // The snapshot's `running` comes from this handle; begin() and the events alone supply only
    // the serial, the screen and the scan.
    app.state().provisioning_task.store(handle);
    snap = call_sync(app, "get_provisioning_state");
    EXPECT_EQ((*snap)["running"], true);
    EXPECT_EQ((*snap)["serial"], "R1");
    EXPECT_EQ((*snap)["screen"], "accounts");
    EXPECT_EQ((*snap)["accountScan"]["phase"], "waitingManual");
    EXPECT_FALSE(app.state().provisioning_task.empty()) << "asking leaves the handle in its slot";

    handle.abort();
    // abort() only asks the task to stop, so the test waits for the completion callback before it
    // expects the run to count as ended.
    ASSERT_EQ(ended->get_future().wait_for(10s), std::future_status::ready);
    snap = call_sync(app, "get_provisioning_state");
    // The test never empties the slot, so the answer has to depend on whether the task has
    // finished and not on whether a handle is stored.
    EXPECT_EQ((*snap)["running"], false) << "a run whose task has ended is no longer under way";
    // The last screen is kept after the run has ended, so it can still be shown where it stopped.
    EXPECT_EQ((*snap)["screen"], "accounts");
    EXPECT_EQ(call_sync(app, "get_provisioning_state", {{"extra", 1}}).has_value(), true);
}

TEST_F(CommandSurface, EventsReachEveryListenerEvenIfOneThrows) {
    int a = 0;
    int b = 0;
    app.events().listen([&](std::string_view, const Json&) {
        // Counts before throwing, so the total shows how often this listener was called even
        // though it fails each time.
        ++a;
        throw std::runtime_error("x");
    });
    auto id = app.events().listen([&](std::string_view, const Json&) { ++b; });
    app.events().emit("reboot-status", Json{{"phase", "waiting"}, {"secondsLeft", nullptr}});
    // Removes only the second listener, by the id listen() returned. The throwing one stays
    // registered and hears both events, which gives 2 for it and 1 for the other.
    app.events().unlisten(id);
    app.events().emit("reboot-status", nullptr);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}

}  // namespace
}  // namespace tavelle
