// The operator's answers to the run's waits ("Devam Et", "Tekrar Dene", the retry with a reboot)
// given inside the very event callback that asks for them, the earliest moment a page or a
// console client can answer: none may be lost, every run goes on to the end.

#include "fixture.hpp"

namespace tavelle::provision {
namespace {

class OperatorAnswers : public RunFixture {
  protected:
    // The answers given from inside the callback, in order.
    std::vector<std::string> answered;

    void SetUp() override {
        RunFixture::SetUp();
        {
            std::lock_guard lock(mutex);
            answered.clear();
        }
        auto_continue = false;  // nobody but the callback answers
        app->events().listen([this](std::string_view name, const nlohmann::ordered_json& payload) {
            std::string command;
            if (name == "account-scan-update" && payload.at("phase") == "ready") {
                command = "resume_provisioning_after_accounts";
            } else if (name == "device-owner-error") {
                command = payload.at("canRetryReboot").get<bool>()
                              ? "retry_device_owner_with_reboot"
                              : "retry_provisioning";
            }
            if (command.empty()) return;
            // A sync command answers within the call.
            bool replied = false;
            app->call(command, json::object(), [&](CommandResult r) { replied = r.has_value(); });
            EXPECT_TRUE(replied) << command;
            std::lock_guard lock(mutex);
            answered.push_back(command);
        });
    }
};

// dpm refusals that are not about accounts: "Tekrar Dene" runs the clearance again, with a new
// pause, and the setup again.
json refusals(int count, std::string_view text) {
    return {{"device_owner", {{"refusals", std::vector<std::string>(count, std::string(text))}}}};
}

TEST_F(OperatorAnswers, EveryAnswerGivenInsideItsEventIsHeard) {
    const std::string other = "java.lang.IllegalStateException: Trying to set the device owner";
    const std::string accounts =
        "java.lang.IllegalStateException: Not allowed to set the device owner because there are "
        "already some accounts on the device";
    struct Case {
        const char* name;
        json more;
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"Devam Et", json::object(), {"resume_provisioning_after_accounts"}},
        // Three refused attempts, the operator's "Tekrar Dene", and the second setup succeeds.
        {"Tekrar Dene",
         refusals(3, other),
         {"resume_provisioning_after_accounts", "retry_provisioning",
          "resume_provisioning_after_accounts"}},
        // Three setups refused for accounts (the first and two silent re-runs), then the offer
        // of a full restart; after it the setup succeeds.
        {"retry with a reboot",
         refusals(9, accounts),
         {"resume_provisioning_after_accounts", "resume_provisioning_after_accounts",
          "resume_provisioning_after_accounts", "retry_device_owner_with_reboot",
          "resume_provisioning_after_accounts"}},
    };
    // The answer used to be lost in most runs; a few rounds of each show it no longer is.
    constexpr int kRounds = 3;
    for (const auto& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(fmt::format("{}, round {}", c.name, round));
            restart();
            phone({}, {}, c.more);
            start({});
            ASSERT_TRUE(wait_event("provisioning-done", 1, 300s));
            std::lock_guard lock(mutex);
            EXPECT_EQ(answered, c.answers);
            // Every answer found its slot: nothing is left waiting in one.
            EXPECT_TRUE(app->state().accounts_cleared.empty());
            EXPECT_TRUE(app->state().device_owner_retry.empty());
        }
    }
}

TEST_F(OperatorAnswers, TwoResumesInARowTheSecondFindsTheSlotEmpty) {
    phone();
    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));
    // The pause was answered inside its event; one more answer now changes nothing.
    EXPECT_EQ(call("resume_provisioning_after_accounts"), json(nullptr));
    EXPECT_TRUE(app->state().accounts_cleared.empty());
    EXPECT_EQ(count_events("provisioning-done"), 1u);
}

}  // namespace
}  // namespace tavelle::provision
