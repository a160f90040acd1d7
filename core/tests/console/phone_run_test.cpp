// What one phone's session lines make of its run: the pause answered, the end read, what needs
// the operator waiting or ending the run, and the requests sent back.
#include "console/phone_run.hpp"

#include <gtest/gtest.h>

namespace tavelle::console {
namespace {

using nlohmann::json;

std::string event(const char* name, json payload) {
    return json{{"event", name}, {"payload", std::move(payload)}}.dump();
}

std::string cmd_of(const std::string& request) {
    return json::parse(request)["cmd"].get<std::string>();
}

TEST(PhoneRunLines, ThePauseIsAnsweredAndTheEndIsRead) {
    PhoneRun run("R1", "SM_A505F", true);
    // Lines that are not the session's, or not whole, change nothing.
    for (const char* junk : {"", "not json", "[1]", R"({"event": 7})", R"({"id": 1})",
                             R"({"event": "account-scan-update", "payload": "x"})"}) {
        EXPECT_TRUE(run.handle(junk).empty()) << junk;
    }
    EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Running);
    EXPECT_TRUE(run.handle(R"({"id":1,"ok":true,"result":null})").empty());

    auto sent = run.handle(event("account-scan-update", {{"phase", "ready"}, {"accounts", json::array()}}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(cmd_of(sent[0]), "resume_provisioning_after_accounts");
    run.handle(event("restore-step", {{"index", 1}, {"status", "running"}, {"done", 1}, {"total", 3}}));
    EXPECT_EQ(run.restored(), 1u);
    EXPECT_EQ(run.to_restore(), 3u);
    EXPECT_FALSE(run.session_may_end());
    sent = run.handle(event("provisioning-done",
                            {{"restoreNotes", {{{"appName", "Sohbet"}, {"accounts", {"ali@chat"}}}}},
                             {"missingPackages", json::array()}}));
    EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Done);
    EXPECT_EQ(run.why(), "sign in again: Sohbet");
    // Its task still removes the folders of the notes just shown: the session stays open until
    // the run is no longer under way, and that end is no stop.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(cmd_of(sent[0]), "get_provisioning_state");
    EXPECT_TRUE(run.finishing());
    EXPECT_FALSE(run.session_may_end());
    auto answer = [](const std::string& request, bool underway) {
        return json{{"id", json::parse(request)["id"]},
                    {"ok", true},
                    {"result", {{"phase", "done"}, {"underway", underway}}}}
            .dump();
    };
    EXPECT_TRUE(run.handle(answer(sent[0], true)).empty());
    EXPECT_FALSE(run.session_may_end());
    for (const char* junk :
         {R"({"id":1,"ok":true,"result":{"underway":false}})", "not json", "[1]",
          R"({"id":1000009,"ok":true,"result":"underway"})",
          R"({"id":1000009,"ok":true,"result":{"underway":"false"}})",
          R"({"id":-1000009,"ok":true,"result":{"underway":false}})",
          R"({"event":"provisioning-done","payload":{}})"}) {
        EXPECT_TRUE(run.handle(junk).empty()) << junk;
        EXPECT_FALSE(run.session_may_end()) << "only a state check's answer tells: " << junk;
    }
    EXPECT_TRUE(run.handle(answer(run.state_check(), false)).empty());
    EXPECT_TRUE(run.session_may_end());
    EXPECT_FALSE(run.finishing());
    EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Done);
    EXPECT_EQ(run.why(), "sign in again: Sohbet");
    // Once ended, nothing more is made of its lines.
    EXPECT_TRUE(run.handle(event("account-scan-update", {{"phase", "ready"}})).empty());
}

// A state check saying that no run is under way counts only once the start has been answered
// with its run going on: before that, a refused start's answer says why it did not start.
TEST(PhoneRunLines, ARunStopsOnlyOnceItsStartWasAnswered) {
    auto not_underway = [](const std::string& check) {
        return json{{"id", json::parse(check)["id"]},
                    {"ok", true},
                    {"result", {{"running", false}, {"underway", false}}}}
            .dump();
    };
    {
        PhoneRun run("R1", "", true);
        run.handle(not_underway(run.state_check()));
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Running);
        run.handle(json{{"id", 1}, {"ok", false}, {"error", "Bu telefon şu anda başka bir sihirbaz"}}
                       .dump());
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Failed);
        EXPECT_EQ(run.why(), "Bu telefon şu anda başka bir sihirbaz");
    }
    {
        PhoneRun run("R2", "", true);
        run.handle(R"({"id":1,"ok":true,"result":null})");
        run.handle(not_underway(run.state_check()));
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Failed);
        EXPECT_NE(run.why().find("the run stopped at: starting"), std::string::npos) << run.why();
    }
}

TEST(PhoneRunLines, WhatNeedsTheOperatorWaitsOrEndsTheRun) {
    const auto manual = event("account-scan-update",
                              {{"phase", "waitingManual"},
                               {"message", "Bu hesabı kaldır"},
                               {"accounts", {{{"label", "ali@gmail.com"}, {"status", "manual"}}}}});
    const auto owner = event("device-owner-error", {{"message", "Ek kullanıcı var"}, {"canRetryReboot", false}});
    {
        PhoneRun run("R2", "", true);
        EXPECT_TRUE(run.handle(manual).empty());
        auto notice = run.take_notice();
        ASSERT_TRUE(notice);
        EXPECT_NE(notice->find("ali@gmail.com"), std::string::npos);
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Running);
        // The run checks again and again: the operator is told once.
        run.handle(manual);
        EXPECT_FALSE(run.take_notice());
    }
    {
        PhoneRun run("R3", "", true);
        EXPECT_TRUE(run.handle(owner).empty());
        EXPECT_TRUE(run.waits_for_retry());
        auto sent = run.retry();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(cmd_of(sent[0]), "retry_provisioning");
        EXPECT_TRUE(run.retry().empty()) << "one retry per failure";
        run.handle(owner);
        sent = run.no_one_answers();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(cmd_of(sent[0]), "cancel_provisioning");
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Attention);
    }
    for (const auto& line : {manual, owner}) {
        PhoneRun run("R4", "", false);
        auto sent = run.handle(line);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(cmd_of(sent[0]), "cancel_provisioning");
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Attention);
        EXPECT_NE(run.why().find("backups stay on the phone"), std::string::npos);
    }
    {
        PhoneRun run("R5", "", true);
        run.handle(R"({"id":1,"ok":false,"error":"Bu telefon şu anda başka bir sihirbaz penceresinde kuruluyor."})");
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Failed);
        EXPECT_NE(run.why().find("başka bir sihirbaz"), std::string::npos);
    }
    {
        // adb's server restarted by another program: the line says so while the run heals, the
        // other adb is named once, and a phone that never comes back ends the phone's run.
        PhoneRun run("R7", "", true);
        run.handle(event("connection-status", {{"phase", "otherAdb"}, {"message", "başka adb: /x/adb"}}));
        EXPECT_EQ(run.take_notice(), "R7: başka adb: /x/adb");
        run.handle(event("connection-status", {{"phase", "renewing"}, {"message", "Bağlantı yenileniyor…"}}));
        // The core's text, as the page's English dictionary renders it.
        EXPECT_EQ(run.step(), "Renewing the connection…");
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Running);
        run.handle(event("connection-status", {{"phase", "renewed"}, {"message", ""}}));
        EXPECT_EQ(run.step(), "connection renewed");
        // A phone gone for the run's minute is lost, not failed.
        run.handle(event("connection-status", {{"phase", "lost"}, {"message", "..."}}));
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Lost);
        EXPECT_NE(run.why().find("backups stay on the phone"), std::string::npos);
    }
    {
        // A result that is not locked down is never done: the run waits for the reapply, which
        // the operator's line sends, and the result that comes again decides.
        const auto not_locked = event(
            "provisioning-done",
            {{"restoreNotes", nlohmann::json::array()},
             {"missingPackages", nlohmann::json::array()},
             {"lockdown",
              {{"complete", false},
               {"missing", {"accessibilityService"}},
               {"advice", {{{"code", "accessibilityService"}, {"message", "Anahtarı aç.\x1b[2J"}}}}}}});
        PhoneRun run("R8", "", true);
        EXPECT_TRUE(run.handle(not_locked).empty());
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Running);
        EXPECT_TRUE(run.waits_for_retry());
        auto notice = run.take_notice();
        ASSERT_TRUE(notice);
        EXPECT_NE(notice->find("not locked down, missing: accessibilityService"), std::string::npos);
        EXPECT_NE(notice->find("Anahtarı aç.\\u001b[2J"), std::string::npos) << *notice;
        auto sent = run.retry();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(cmd_of(sent[0]), "reapply_lockdown");
        EXPECT_EQ(nlohmann::json::parse(sent[0])["args"]["deviceId"], "R8");
        sent = run.handle(event("provisioning-done",
                                {{"restoreNotes", nlohmann::json::array()},
                                 {"missingPackages", nlohmann::json::array()},
                                 {"lockdown", {{"complete", true}, {"missing", nlohmann::json::array()}}}}));
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Done);

        PhoneRun unattended("R9", "", false);
        sent = unattended.handle(not_locked);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(cmd_of(sent[0]), "cancel_provisioning");
        EXPECT_EQ(unattended.outcome(), PhoneRun::Outcome::Attention);
        EXPECT_EQ(unattended.why(), "not locked down, missing: accessibilityService");

        PhoneRun nobody("R10", "", true);
        nobody.handle(not_locked);
        sent = nobody.no_one_answers();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(nobody.outcome(), PhoneRun::Outcome::Attention);
    }
    {
        // The maker refuses: no retry is offered, and the apps that are not back are named.
        PhoneRun run("R11", "", true);
        auto sent = run.handle(event("device-owner-error", {{"message", "Üretici izin vermiyor."},
                                                            {"canRetryReboot", false},
                                                            {"canRetry", false},
                                                            {"restoreNotes", nlohmann::json::array()},
                                                            {"missingPackages", {"com.whatsapp"}}}));
        EXPECT_FALSE(run.waits_for_retry());
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Failed);
        EXPECT_EQ(run.why(), "Üretici izin vermiyor. Not back on the phone: com.whatsapp.");
        EXPECT_TRUE(run.finishing()) << "its last removals on the phone are waited for";
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(cmd_of(sent[0]), "get_provisioning_state");
    }
    {
        PhoneRun run("R6", "", true);
        run.handle(event("account-scan-update", {{"phase", "cleaning"}}));
        run.run_stopped();
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Failed);
        EXPECT_NE(run.why().find("clearing accounts"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavelle::console

namespace tavelle::console {
namespace {

// A blocked phone is named with what to do on it, once for each new state of the check, and the
// run goes on by itself when the check is ready; without waiting it ends needing attention.
TEST(PhoneRunLines, ABlockedPhoneIsNamedWithItsMessagesAndGoesOnByItself) {
    auto blocked = [](std::vector<std::string> messages) {
        json blockers = json::array();
        for (auto& m : messages) blockers.push_back({{"code", "extraUsers"}, {"message", m}});
        return event("phone-check",
                     {{"phase", "blocked"}, {"blockers", blockers}, {"warnings", json::array()}});
    };
    PhoneRun run("R1", "SM_A505F", true);
    run.handle(R"({"id":1,"ok":true,"result":null})");
    EXPECT_TRUE(run.handle(blocked({"Güvenli Klasör'ü kaldır.", "Sil\nbunu\x1b[2J."})).empty());
    auto notice = run.take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, "R1: Güvenli Klasör'ü kaldır. Sil bunu\\u001b[2J. The setup goes on by "
                       "itself once this is done.");
    EXPECT_EQ(run.step(), "waiting: the phone is not ready");
    EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Running);
    // The same check again says nothing new; a changed one does.
    run.handle(blocked({"Güvenli Klasör'ü kaldır.", "Sil\nbunu\x1b[2J."}));
    EXPECT_FALSE(run.take_notice());
    run.handle(blocked({"Güvenli Klasör'ü kaldır."}));
    EXPECT_TRUE(run.take_notice());
    EXPECT_TRUE(run.handle(event("phone-check", {{"phase", "ready"},
                                                 {"blockers", json::array()},
                                                 {"warnings", json::array()}}))
                    .empty());
    EXPECT_EQ(run.step(), "phone checked");
    EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Running);

    PhoneRun no_wait("R2", "M", false);
    no_wait.handle(R"({"id":1,"ok":true,"result":null})");
    auto sent = no_wait.handle(blocked({"Güvenli Klasör'ü kaldır."}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(cmd_of(sent[0]), "cancel_provisioning");
    EXPECT_EQ(no_wait.outcome(), PhoneRun::Outcome::Attention);
    EXPECT_EQ(no_wait.why(), "phone not ready: Güvenli Klasör'ü kaldır.");
}

}  // namespace
}  // namespace tavelle::console
