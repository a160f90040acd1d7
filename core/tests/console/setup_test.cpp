// `tavelle-cli setup`: its arguments, its options file, the phone list, what one phone's session
// lines make of its run, and the whole command through the real program against three simulated
// phones set up at once.
#include "console/setup.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include "lib/text.hpp"
#include "support/test_support.hpp"

namespace tavelle::console {
namespace {

using nlohmann::json;

TEST(SetupArgs, NamesPhonesAndOptionsOrSaysWhatIsMissing) {
    struct Case {
        std::vector<std::string> words;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{"--phone", "R1", "--phone", "R2", "--phone", "R1", "--options", "o.json"}, ""},
        {{"--all", "--options", "o.json", "--no-wait"}, ""},
        {{"--options", "o.json"}, "no phone named"},
        {{"--all", "--phone", "R1", "--options", "o.json"}, "not both"},
        {{"--all"}, "--options FILE is missing"},
        {{"--all", "--options"}, "--options needs a value"},
        {{"--phone", "", "--options", "o.json"}, "--phone needs a value"},
        {{"--all", "--options", "o.json", "--fast"}, "unknown argument: --fast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.words, " ")));
        auto args = parse_setup_args(c.words);
        if (c.error.empty()) {
            ASSERT_TRUE(args) << args.error();
        } else {
            ASSERT_FALSE(args);
            EXPECT_NE(args.error().find(c.error), std::string::npos) << args.error();
        }
    }
    auto args = parse_setup_args({"--phone", "R1", "--phone", "R2", "--phone", "R1", "--options", "o"});
    EXPECT_EQ(args->phones, (std::vector<std::string>{"R1", "R2"}));
}

TEST(SetupOptions, EveryFieldMustBeThereWithItsType) {
    const json good = {{"selectedPackages", {"com.a"}}, {"customerName", "Ayşe"},
                       {"serverDeviceNumber", "42"},     {"keepRecents", false},
                       {"releaseNoticeDays", 3},         {"autoReleaseDays", 7},
                       {"uiMode", "simple"}};
    EXPECT_TRUE(parse_setup_options(good.dump()));
    struct Case {
        std::string text;
        std::string error;
    };
    auto without = [&](const char* key) {
        auto j = good;
        j.erase(key);
        return j.dump();
    };
    auto with = [&](const char* key, json value) {
        auto j = good;
        j[key] = std::move(value);
        return j.dump();
    };
    const Case cases[] = {
        {"", "not valid JSON"},
        {"{\"selectedPackages\": [", "not valid JSON"},
        {"[1, 2]", "must be a JSON object"},
        {R"({"customerName": "a", "customerName": "b"})", "not valid JSON"},
        {without("uiMode"), "`uiMode` is missing"},
        {without("selectedPackages"), "`selectedPackages` is missing"},
        {with("keepRecents", "no"), "`keepRecents` must be true or false"},
        {with("releaseNoticeDays", 2.5), "`releaseNoticeDays` must be a whole number"},
        {with("selectedPackages", json::array({"com.a", 7})), "list of package names"},
        {with("deviceId", "R1"), "`deviceId` does not belong here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto options = parse_setup_options(c.text);
        ASSERT_FALSE(options);
        EXPECT_NE(options.error().find(c.error), std::string::npos) << options.error();
    }
}

TEST(ListedPhones, ReadsSerialStateAndModelAndSkipsTheRest) {
    auto phones = parse_listed_phones(
        "* daemon started successfully\n"
        "List of devices attached\n"
        "R1  device usb:1-1 product:a50 model:SM_A505F device:a50 transport_id:3\n"
        "10.0.0.5:5555\tunauthorized transport_id:4\r\n"
        "lonely\n"
        "\n");
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].serial, "R1");
    EXPECT_EQ(phones[0].state, "device");
    EXPECT_EQ(phones[0].model, "SM_A505F");
    EXPECT_EQ(phones[1].serial, "10.0.0.5:5555");
    EXPECT_EQ(phones[1].state, "unauthorized");
    EXPECT_EQ(phones[1].model, "");
}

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
        EXPECT_EQ(run.step(), "Bağlantı yenileniyor… (renewing the connection)");
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Running);
        run.handle(event("connection-status", {{"phase", "renewed"}, {"message", ""}}));
        EXPECT_EQ(run.step(), "connection renewed");
        run.handle(event("connection-status", {{"phase", "lost"}, {"message", "..."}}));
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Failed);
        EXPECT_NE(run.why().find("backups stay on the phone"), std::string::npos);
    }
    {
        PhoneRun run("R6", "", true);
        run.handle(event("account-scan-update", {{"phase", "cleaning"}}));
        run.run_stopped();
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Failed);
        EXPECT_NE(run.why().find("clearing accounts"), std::string::npos);
    }
}

// The real program from a folder of its own, with the phone simulator as its adb and the
// launcher's APK beside it, so that every phone's run installs it and notes it in the shared
// install cache.
class SetupProgram : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::filesystem::path cli = dir / "tavelle-cli";

    void SetUp() override {
        std::filesystem::copy_file(TAVELLE_CLI_PATH, cli);
        testing::make_sim_apk(dir / "tavelle-launcher.apk", "com.quendar.launcher");
        testing::write_file(dir / "config.json", R"({"launcherToken": "TavelleTestToken0001"})");
        testing::write_file(dir / "options.json", json{{"selectedPackages", {"com.example.keep"}},
                                                       {"customerName", "Ayşe"},
                                                       {"serverDeviceNumber", "42"},
                                                       {"keepRecents", false},
                                                       {"releaseNoticeDays", 3},
                                                       {"autoReleaseDays", 7},
                                                       {"uiMode", "simple"}}
                                                      .dump());
    }

    static json phone(const char* serial, json accounts = json::array(), json more = json::object()) {
        json device = {{"serial", serial},
                       {"packages", {{{"package", "com.example.keep"}}}},
                       {"accounts", std::move(accounts)},
                       {"props",
                        {{"ro.product.model", fmt::format("Model-{}", serial)},
                         {"ro.serialno", fmt::format("SN-{}", serial)},
                         {"sys.boot_completed", "1"}}}};
        for (auto& [k, v] : more.items()) device[k] = v;
        return device;
    }

    std::string in_dir(const std::string& command) {
        // Not "cd && ...": a command put in the background would take the cd along alone.
        return "cd '" + dir.path().string() + "' || exit 99; " + command;
    }
    int shell(const std::string& command) {
        int status = std::system(in_dir(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(SetupProgram, BadInputIsSaidBeforeAnyPhoneIsTouched) {
    testing::install_phone_sim(dir.path(), json{{"devices", {phone("R1")}}}.dump());
    testing::write_file(dir / "broken.json", "{\"selectedPackages\": [");
    struct Case {
        std::string args;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"setup --all --options broken.json", 2, "not valid JSON"},
        {"setup --all --options missing.json", 2, "cannot read the options file"},
        {"setup --options options.json", 2, "no phone named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(shell("./tavelle-cli " + c.args + " < /dev/null > out 2> err"), c.status);
        auto err = testing::read_file(dir / "err");
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
    EXPECT_TRUE(testing::sim_state(dir.path())["phones"]["R1"]["owner"].is_null());
}

TEST_F(SetupProgram, ThreePhonesAtOnceEachToItsEnd) {
    // R1 is clean; R2 has an account only the operator can remove (the test removes it once the
    // command asks for it); R3 has a second user, so its activation fails and, with nobody to
    // answer on standard input, it ends needing attention. A phone named but not connected fails
    // alone.
    testing::install_phone_sim(
        dir.path(),
        json{{"devices",
              {phone("R1"), phone("R2", {{{"name", "ali@gmail.com"}, {"type", "com.google"}}}),
               phone("R3", json::array(), {{"device_owner", {{"users", 2}}}})}}}
            .dump());
    auto home = (dir / "platform-tools" / "sim").string();
    const std::string remove_r2_accounts = fmt::format(
        "flock '{0}/.lock' python3 -c 'import json,os,sys; p=sys.argv[1]; s=json.load(open(p)); "
        "s[\"phones\"][\"R2\"][\"accounts\"]=[]; t=p+\".tmp\"; f=open(t, \"w\"); "
        "json.dump(s, f); f.close(); os.replace(t, p)' '{0}/state.json'",
        home);
    // While R2 waits: a second program starting on R2 is refused at once.
    auto second_args = json::parse(testing::read_file(dir / "options.json"));
    second_args["deviceId"] = "R2";
    const std::string second_start = "./tavelle-cli start_provisioning '" + second_args.dump() +
                                     "' > second.out 2> second.err; echo $? > second.status";
    const std::string script =
        "./tavelle-cli setup --phone R1 --phone R2 --phone R3 --phone GHOST --options options.json "
        "< /dev/null > out 2> err & pid=$!; "
        "for i in $(seq 600); do grep -q 'remove by hand' out 2>/dev/null && break; sleep 0.2; done; " +
        second_start + "; " + remove_r2_accounts + "; wait $pid; echo $? > status";
    ASSERT_EQ(shell(script), 0);
    auto out = testing::read_file(dir / "out");
    EXPECT_EQ(testing::read_file(dir / "status"), "1\n") << out << testing::read_file(dir / "err");
    EXPECT_NE(out.find("\nR1: done\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nR2: done\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nR3: needs attention - the device owner could not be set"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nGHOST: failed - not connected"), std::string::npos) << out;

    EXPECT_EQ(testing::read_file(dir / "second.status"), "1\n");
    EXPECT_NE(testing::read_file(dir / "second.err").find("başka bir sihirbaz"), std::string::npos)
        << testing::read_file(dir / "second.err");

    auto state = testing::sim_state(dir.path());
    EXPECT_EQ(state["phones"]["R1"]["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    EXPECT_EQ(state["phones"]["R2"]["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    EXPECT_TRUE(state["phones"]["R3"]["owner"].is_null());
    // Every phone's install is in the shared cache, none lost to another's write.
    auto cache = json::parse(testing::read_file(dir / "launcher_install_cache.json"));
    for (const char* serial : {"R1", "R2", "R3"}) EXPECT_TRUE(cache.contains(serial)) << cache.dump();
    // One record per phone that ran.
    std::size_t records = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "runs")) {
        records += entry.path().extension() == ".jsonl";
    }
    EXPECT_EQ(records, 3u);
}


TEST_F(SetupProgram, APhoneSessionEndsOnlyAfterItsRunHasRemovedTheNotesFolder) {
    // The chat app goes for its account and comes back; its folder keeps the account names until
    // the result is shown, and the phone is slow to remove it then. The setup waits for that
    // (and says so) before it ends the phone's session, so the folder is gone when it exits.
    const std::string removal = "rm -rf '/data/local/tmp/tavelle_backup/com.example.chat'";
    testing::install_phone_sim(
        dir.path(),
        json{{"devices",
              {phone("R1", {{{"name", "ali@chat"}, {"type", "com.example.chat"}, {"survives_clear", true}}},
                     {{"packages",
                       {{{"package", "com.example.keep"}}, {{"package", "com.example.chat"}}}}})}},
             {"faults", {{{"match", {"shell", removal}}, {"action", "latency"}, {"seconds", 5}}}}}
            .dump());
    ASSERT_EQ(shell("./tavelle-cli setup --phone R1 --options options.json < /dev/null > out 2> err; "
                    "echo $? > status"),
              0);
    auto out = testing::read_file(dir / "out");
    EXPECT_EQ(testing::read_file(dir / "status"), "0\n") << out << testing::read_file(dir / "err");
    EXPECT_NE(out.find("R1: removing the backups it no longer needs from the phone; the setup ends "
                       "once that is done.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nR1: done - sign in again: com.example.chat\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir / "platform-tools/sim/phone/data/local/tmp/tavelle_backup/com.example.chat"));
    auto commands = testing::sim_commands(dir.path());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "-s R1 shell " + removal), 1);
}

TEST_F(SetupProgram, CtrlCCancelsEveryRunAndNamesThePhonesLeftMidWay) {
    testing::install_phone_sim(
        dir.path(),
        json{{"devices", {phone("R2", {{{"name", "ali@gmail.com"}, {"type", "com.google"}}})}}}.dump());
    const std::string script =
        "./tavelle-cli setup --all --options options.json < /dev/null > out 2> err & pid=$!; "
        "for i in $(seq 600); do grep -q 'remove by hand' out 2>/dev/null && break; sleep 0.2; done; "
        "kill -INT $pid; wait $pid; echo $? > status";
    ASSERT_EQ(shell(script), 0);
    auto out = testing::read_file(dir / "out");
    EXPECT_EQ(testing::read_file(dir / "status"), "130\n") << out << testing::read_file(dir / "err");
    EXPECT_NE(out.find("\nR2: cancelled mid-way"), std::string::npos) << out;
    EXPECT_NE(out.find("Left mid-way (their backups stay on the phone; the next run picks them "
                       "up): R2"),
              std::string::npos)
        << out;
    EXPECT_TRUE(testing::sim_state(dir.path())["phones"]["R2"]["owner"].is_null());
    // The run's record says how it ended.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "runs")) {
        auto text = testing::read_file(entry.path());
        EXPECT_NE(text.find("cancelled"), std::string::npos) << text;
    }
}

// The phone's words on the operator's terminal: account names (in the notice, the phone's line
// and the summary) and models (in the phone list) that hold cursor moves, line erases, carriage
// returns, C1 controls and bidirectional overrides, for example to make a phone that needs
// attention look done. The real program runs on a terminal of its own (a pseudo-terminal), so it
// draws its lines in place; its bytes hold no control character it did not write itself.
TEST_F(SetupProgram, PhoneTextNeverDrivesTheTerminal) {
    const std::vector<std::string> names = {
        "ali\x1b[2K\rR2: done@gmail.com",      // erase the line, back to its start: a forged line
        "\x1b[1A\x1b[2Kveli@gmail.com",         // up over another phone's line
        "\xe2\x80\xae" "moc.liamg@eyab",        // right-to-left override
        "c1\xc2\x9b" "31m\xc2\x85@gmail.com",   // CSI and NEL as C1 characters
        "del\x7f\x07\x08@gmail.com",            // delete, bell, backspace
        "\xe2\x81\xa6iso\xe2\x81\xa9\xd8\x9c\xe2\x80\x8e@gmail.com",  // isolates and marks
    };
    json accounts = json::array();
    for (const auto& name : names) accounts.push_back({{"name", name}, {"type", "com.google"}});
    // The first listing (the one `setup` reads its phones from) names hostile models.
    const std::string listing =
        "List of devices attached\n"
        "R1                     device usb:1-1 product:a model:Evil\x1b[2J\x1b[H\xe2\x80\xae\xc2\x9b"
        "7m device:a transport_id:1\n"
        "R2                     device usb:1-2 product:b model:\x1b[1A\x1b[2KR1_done\x07 device:b transport_id:2\n"
        "\n";
    testing::install_phone_sim(
        dir.path(),
        json{{"devices", {phone("R1", accounts), phone("R2")}},
             {"faults",
              {{{"match", {"devices"}}, {"action", "output"}, {"stdout", listing}, {"times", 1}}}}}
            .dump());

    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(99);
        ::execl("./tavelle-cli", "tavelle-cli", "setup", "--phone", "R1", "--phone", "R2",
                "--options", "options.json", static_cast<char*>(nullptr));
        ::_exit(98);
    }
    auto home = (dir / "platform-tools" / "sim").string();
    const std::string remove_r1_accounts = fmt::format(
        "flock '{0}/.lock' python3 -c 'import json,sys; p=sys.argv[1]; s=json.load(open(p)); "
        "s[\"phones\"][\"R1\"][\"accounts\"]=[]; json.dump(s, open(p, \"w\"))' '{0}/state.json'",
        home);
    std::string bytes;
    bool removed = false;
    // Bounded, for a busy machine: the program ends (and its terminal closes) long before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 200) > 0) {
            char buffer[4096];
            auto n = ::read(terminal, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // every writer closed the terminal
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        if (!removed && bytes.find("remove by hand") != std::string::npos) {
            removed = true;
            EXPECT_EQ(std::system(remove_r1_accounts.c_str()), 0);
        }
    }
    // The terminal closes as the program exits, a moment before it can be waited for.
    int status = 0;
    pid_t ended = 0;
    const auto exit_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < exit_deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "setup did not end:\n" << terminal_text(bytes);
    }
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal_text(bytes);

    EXPECT_EQ(testing::foreign_terminal_controls(bytes), "");
    EXPECT_TRUE(removed) << terminal_text(bytes);
    // The names are there, as visible escapes, and each phone ended as it really did.
    for (const char* shown : {"ali\\u001b[2K\\u000dR2: done@gmail.com", "\\u202emoc.liamg@eyab",
                              "c1\\u009b31m\\u0085@gmail.com", "del\\u007f\\u0007\\u0008@gmail.com",
                              "Evil\\u001b[2J\\u001b[H\\u202e\\u009b7m", "\\u001b[1A\\u001b[2KR1_done\\u0007"}) {
        EXPECT_NE(bytes.find(shown), std::string::npos) << shown << " in:\n" << terminal_text(bytes);
    }
    EXPECT_NE(bytes.find("\nR1: done"), std::string::npos) << terminal_text(bytes);
    EXPECT_NE(bytes.find("\nR2: done"), std::string::npos) << terminal_text(bytes);
}

}  // namespace
}  // namespace tavelle::console
