// `tavelle-cli setup` as a whole: the real program against simulated phones, several set up at
// once, interrupted, and fed phone texts that try to drive the terminal.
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
#include <string>
#include <vector>
#include <fmt/format.h>
#include <thread>

#include "lib/text.hpp"
#include "support/test_support.hpp"

namespace tavelle::console {
namespace {

using nlohmann::json;

// A setup's option file for Ayşe's phone, keeping `packages`.
std::string options_keeping(std::vector<std::string> packages) {
    return json{{"selectedPackages", packages},
                {"customerName", "Ayşe"},
                {"serverDeviceNumber", "42"},
                {"keepRecents", false},
                {"releaseNoticeDays", 3},
                {"autoReleaseDays", 7},
                {"uiMode", "simple"}}
        .dump();
}

// The real program from a folder of its own, with the phone simulator as its adb and the
// launcher's APK beside it, so that every phone's run installs it and notes it in the shared
// install cache.
class SetupProgram : public ::testing::Test {
  protected:
    // Declared before `cli`, whose initializer uses it: members are built in the order of their
    // declaration.
    testing::TempDir dir;
    std::filesystem::path cli = dir / "tavelle-cli";

    void SetUp() override {
        std::filesystem::copy_file(TAVELLE_CLI_PATH, cli);
        testing::make_sim_apk(dir / "tavelle-launcher.apk", "com.quendar.launcher");
        testing::write_file(dir / "config.json", R"({"launcherToken": "TavelleTestToken0001"})");
        testing::write_file(dir / "options.json", options_keeping({"com.example.keep"}));
    }

    // Describes one simulated phone that is booted and has the package the options select. The
    // serial also goes into the model and serial number, so R1 gets Model-R1 and SN-R1.
    static json phone(const char* serial, json accounts = json::array(), json more = json::object()) {
        json device = {{"serial", serial},
                       {"packages", {{{"package", "com.example.keep"}}}},
                       {"accounts", std::move(accounts)},
                       {"props",
                        {{"ro.product.model", fmt::format("Model-{}", serial)},
                         {"ro.serialno", fmt::format("SN-{}", serial)},
                         {"sys.boot_completed", "1"}}}};
        // Applied last, so a key in `more` replaces the default of the same name as well as adding
        // new ones.
        for (auto& [k, v] : more.items()) device[k] = v;
        return device;
    }

    std::string in_dir(const std::string& command) {
        // Not "cd && ...": a command put in the background would take the cd along alone.
        // In English whatever this machine's language: the words are checked.
        return "export LC_ALL=C.UTF-8; cd '" + dir.path().string() + "' || exit 99; " + command;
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
    // Status 2 marks a command that was wrong from the start. The test of three phones expects 1
    // when the command ran and some phone did not finish.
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
    // The simulator's state shows the effect on the phone itself: after three refused commands R1
    // still has no device owner.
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
    // The core's refusal, as the page's English dictionary renders it.
    EXPECT_NE(testing::read_file(dir / "second.err").find("Another wizard window is setting this phone up"),
              std::string::npos)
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

// A box of identical phones: one model and device code, each its own serial number. `--all` sets
// up every one; a phone that is also on Wi-Fi (its address line reports the same serial number)
// is set up once, under its first line.
TEST_F(SetupProgram, AllSetsUpEveryIdenticalPhoneOnce) {
    json props = {{"ro.product.model", "SM-A505F"}, {"ro.product.device", "a50"},
                  {"sys.boot_completed", "1"}};
    json r1 = phone("R1"), r2 = phone("R2");
    r1["props"].update(props);
    r2["props"].update(props);
    testing::install_phone_sim(
        dir.path(), json{{"devices", {r1, r2}},
                         {"wireless", {{"connect", {{"192.168.1.42:5555", "R2"}}}}}}
                        .dump());
    ASSERT_EQ(shell("./platform-tools/adb connect 192.168.1.42:5555 > /dev/null && "
                    "./tavelle-cli setup --all --options options.json < /dev/null > out 2> err; "
                    "echo $? > status"),
              0);
    auto out = testing::read_file(dir / "out");
    EXPECT_EQ(testing::read_file(dir / "status"), "0\n") << out << testing::read_file(dir / "err");
    EXPECT_NE(out.find("\nR1: done\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nR2: done\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("192.168.1.42:5555"), std::string::npos) << out;
    // The model as the phone names it, not as adb's list writes it.
    EXPECT_NE(out.find(" SM-A505F "), std::string::npos) << out;
    EXPECT_EQ(out.find("SM_A505F"), std::string::npos) << out;
    auto state = testing::sim_state(dir.path());
    EXPECT_EQ(state["phones"]["R1"]["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    EXPECT_EQ(state["phones"]["R2"]["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    std::size_t records = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "runs")) {
        records += entry.path().extension() == ".jsonl";
    }
    EXPECT_EQ(records, 2u);
}

// A kept app that holds an account loses its data in the clearance: before anything changes on
// the phone the setup says so, as the page's finish screen does, and goes on only once the
// operator says that the customer was told (typed, or --yes beforehand). With no answer, or
// another one, the phone is left as it was.
TEST_F(SetupProgram, WhatWillBeClearedIsSaidAndConfirmedBeforeAnyChange) {
    testing::write_file(dir / "keep-chat.json",
                        options_keeping({"com.example.keep", "com.example.chat"}));
    struct Case {
        std::string name;
        std::string command;
        int status;
        bool set_up;
        std::string said;
    };
    const Case cases[] = {
        {"nobody answers", "./tavelle-cli setup --phone R1 --options keep-chat.json < /dev/null", 1,
         false, "R1: needs attention - not started: it was not confirmed that the customer was told"},
        {"the answer is no", "echo n | ./tavelle-cli setup --phone R1 --options keep-chat.json", 1,
         false, "Type \"y\" and Enter"},
        {"the answer is yes", "echo y | ./tavelle-cli setup --phone R1 --options keep-chat.json", 0,
         true, "\nR1: done"},
        {"--yes", "./tavelle-cli setup --phone R1 --options keep-chat.json --yes < /dev/null", 0,
         true, "--yes: the customer was told; the setup starts."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "platform-tools");
        testing::install_phone_sim(
            dir.path(),
            json{{"devices",
                  {phone("R1", {{{"name", "ali@chat"}, {"type", "com.example.chat"}}},
                         {{"packages",
                           {{{"package", "com.example.keep"}}, {{"package", "com.example.chat"}}}}})}}}
                .dump());
        EXPECT_EQ(shell(c.command + " > out 2> err"), c.status);
        auto out = testing::read_file(dir / "out");
        EXPECT_NE(out.find("Tell the customer before you start — the setup will delete the data of "
                           "these apps:\n  R1: "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(": data and account will be deleted; the customer should back up first"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out << testing::read_file(dir / "err");
        auto state = testing::sim_state(dir.path());
        EXPECT_EQ(state["phones"]["R1"]["owner"].is_null(), !c.set_up);
        if (!c.set_up) {
            for (const auto& line : testing::sim_commands(dir.path())) {
                EXPECT_EQ(line.find("pm clear"), std::string::npos) << line;
                EXPECT_EQ(line.find("uninstall"), std::string::npos) << line;
            }
        }
    }
}

// A phone on the cable that adb lists without a serial ("(no serial number)") is no phone to
// name: `--all` says it can be set up over Wi-Fi only (here beside no other phone).
TEST_F(SetupProgram, AllSaysAPhoneWithoutSerialNeedsWifi) {
    const std::string listing =
        "List of devices attached\n"
        "(no serial number)     device usb:1-3 product:x1 model:X1\x1b[2J device:x1 "
        "transport_id:7\n\n";
    testing::install_phone_sim(
        dir.path(),
        json{{"devices", {phone("R1")}},
             {"faults", {{{"match", {"devices"}}, {"action", "output"}, {"stdout", listing}}}}}
            .dump());
    EXPECT_EQ(shell("./tavelle-cli setup --all --options options.json < /dev/null > out 2> err"), 1);
    auto err = testing::read_file(dir / "err");
    EXPECT_NE(err.find("a phone on the cable (X1\\u001b[2J) gives adb no serial number, so it can "
                       "only be set up over Wi-Fi"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("no phone is connected and ready"), std::string::npos) << err;
    for (const auto& line : testing::sim_commands(dir.path())) {
        EXPECT_EQ(line.find("(no"), std::string::npos) << line;
    }
}

TEST_F(SetupProgram, CtrlCCancelsEveryRunAndNamesThePhonesLeftMidWay) {
    // Nobody removes this account, so R2 stays paused and the signal reliably arrives in the
    // middle of a run.
    testing::install_phone_sim(
        dir.path(),
        json{{"devices", {phone("R2", {{{"name", "ali@gmail.com"}, {"type", "com.google"}}})}}}.dump());
    const std::string script =
        "./tavelle-cli setup --all --options options.json < /dev/null > out 2> err & pid=$!; "
        "for i in $(seq 600); do grep -q 'remove by hand' out 2>/dev/null && break; sleep 0.2; done; "
        "kill -INT $pid; wait $pid; echo $? > status";
    // The script interrupts setup once the notice is in its output. A POSIX shell without job
    // control starts background commands with SIGINT ignored, so the program has to install a
    // handler of its own for this signal to have any effect.
    ASSERT_EQ(shell(script), 0);
    auto out = testing::read_file(dir / "out");
    // 130 is the shell convention for an end by SIGINT: 128 plus signal number 2.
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
// and the summary) and models (as the phone names them, on its line) that hold cursor moves, line erases, carriage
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
    json r1 = phone("R1", accounts), r2 = phone("R2");
    r1["props"]["ro.product.model"] = "E\x1b[2J\xe2\x80\xae";
    r2["props"]["ro.product.model"] = "\x1b[1A\x07";
    // The first listing (the one `setup` reads its phones from) names hostile models too.
    const std::string listing =
        "List of devices attached\n"
        "R1                     device usb:1-1 product:a model:Evil\x1b[2J\x1b[H\xe2\x80\xae\xc2\x9b"
        "7m device:a transport_id:1\n"
        "R2                     device usb:1-2 product:b model:\x1b[1A\x1b[2KR1_done\x07 device:b transport_id:2\n"
        "\n";
    testing::install_phone_sim(
        dir.path(),
        json{{"devices", {r1, r2}},
             {"faults",
              {{{"match", {"devices"}}, {"action", "output"}, {"stdout", listing}, {"times", 1}}}}}
            .dump());

    // In English whatever this machine's language (the child inherits it).
    ::setenv("LC_ALL", "C.UTF-8", 1);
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
                              "E\\u001b[2J\\u202e", "\\u001b[1A\\u0007"}) {
        EXPECT_NE(bytes.find(shown), std::string::npos) << shown << " in:\n" << terminal_text(bytes);
    }
    EXPECT_NE(bytes.find("\nR1: done"), std::string::npos) << terminal_text(bytes);
    EXPECT_NE(bytes.find("\nR2: done"), std::string::npos) << terminal_text(bytes);
}

}  // namespace
}  // namespace tavelle::console
