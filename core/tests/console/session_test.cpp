// The console: JSON lines in and out, in-process for the session logic and through the real
// tavelle-cli program, which finds adb and its files beside itself.

#include "console/session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <streambuf>

#include "app/app.hpp"
#include "lib/core_texts.hpp"
#include "provision/phone_lock.hpp"
#include "runtime/clock.hpp"
#include "support/test_support.hpp"

namespace tavelle {
namespace {

using testing::TempDir;

// Parsing throws on anything that is not JSON, so a stray line in the output fails the calling
// test.
std::vector<nlohmann::json> lines_of(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST(ConsoleSession, AnswersEachRequestAndRejectsMalformedLines) {
    TempDir dir;
    App app({.exe_dir = dir.path(), .threads = 2});
    std::ostringstream out;
    ConsoleSession session(app, out);
    // Eight lines go in and seven answers are expected, because the blank line gets none. The ids
    // mix numbers and a string, since each answer must return the id as it was sent.
    std::istringstream in(
        "{\"id\": 1, \"cmd\": \"set_provisioning_active\", \"args\": {\"active\": true}}\n"
        "\n"
        "{\"id\": \"b\", \"cmd\": \"get_dev_flags\"}\n"
        "{\"id\": 3, \"cmd\": \"set_provisioning_active\", \"args\": {\"active\": \"yes\"}}\n"
        "{\"id\": 4, \"cmd\": 7}\n"
        "{\"id\": 5, \"id\": 6, \"cmd\": \"get_dev_flags\"}\n"
        "not json\n"
        "[1, 2]\n");
    session.run(in);
    auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 7U) << out.str();
    EXPECT_EQ(lines[0].dump(), R"({"id":1,"ok":true,"result":null})");
    EXPECT_EQ(lines[1].dump(), R"({"id":"b","ok":true,"result":{"devScreenJump":false}})");
    EXPECT_EQ(lines[2]["ok"], false);
    // The arguments are wrong but the line itself is readable, so the rejection still carries its
    // id.
    EXPECT_EQ(lines[2]["id"], 3);
    EXPECT_EQ(lines[3]["error"], "request needs a string `cmd`");
    EXPECT_EQ(lines[4]["id"], nullptr) << "a duplicate key makes the whole line unusable";
    // Text that is not JSON offers no id to return, so the answer has null.
    EXPECT_EQ(lines[5]["id"], nullptr);
    EXPECT_EQ(lines[6]["error"], "request must be a JSON object");
    // The first request switched this on, and the later rejected one with "yes" must not have
    // altered it.
    EXPECT_TRUE(app.state().provisioning_active);
}

TEST(ConsoleSession, WritesEventsAsTheyHappen) {
    TempDir dir;
    App app({.exe_dir = dir.path(), .threads = 2});
    std::ostringstream out;
    ConsoleSession session(app, out);
    // Emitted without any request or running input loop; the session writes it out all the same.
    app.events().emit("reboot-status", Json{{"phase", "rebooting"}, {"secondsLeft", 300}});
    session.handle_line(R"({"id": 1, "cmd": "set_provisioning_active", "args": {"active": true}})");
    // Provisioning was made active by the request before, so closing is blocked, and the decision
    // itself emits the third expected line.
    EXPECT_EQ(decide_close(app), CloseDecision::Block);
    auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 3U);
    // Compares the raw text, which also fixes the order of the lines and of the keys within them;
    // parsing first would hide the latter.
    EXPECT_EQ(
        out.str(),
        "{\"event\":\"reboot-status\",\"payload\":{\"phase\":\"rebooting\",\"secondsLeft\":300}}\n"
        "{\"id\":1,\"ok\":true,\"result\":null}\n"
        "{\"event\":\"close-blocked\",\"payload\":null}\n");
}

// A session's input, fed line by line from other threads; it ends when close() is called (or,
// so that no test can hang, after two minutes without a line).
class LineFeed : public std::streambuf {
  public:
    void push(const std::string& line) {
        std::lock_guard lock(mutex_);
        pending_ += line + "\n";
        ready_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }

  protected:
    int_type underflow() override {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::minutes(2), [&] { return !pending_.empty() || closed_; });
        if (pending_.empty()) return traits_type::eof();
        current_ = std::exchange(pending_, std::string());
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        return traits_type::to_int_type(current_[0]);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::string pending_;
    std::string current_;
    bool closed_ = false;
};

// A session's output: each whole line goes to `on_line` inside the write that ends it, that is
// inside the event callback that wrote it.
class LineSink : public std::streambuf {
  public:
    explicit LineSink(std::function<void(const std::string&)> on_line)
        : on_line_(std::move(on_line)) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (traits_type::to_char_type(c) != '\n') {
            line_ += traits_type::to_char_type(c);
            return c;
        }
        on_line_(std::exchange(line_, std::string()));
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(text[i]));
        return n;
    }

  private:
    std::function<void(const std::string&)> on_line_;
    std::string line_;
};

TEST(ConsoleSession, AnInputClosedAtTheResultStillLetsTheRunRemoveTheNotesFolders) {
    // Two apps whose accounts go only with the app: both are backed up, removed and restored,
    // and their folders keep the account names until `provisioning-done` has shown the notes.
    // The session's input ends in the very callback that writes that event, as `setup` and a
    // closing window end theirs; the folders must still go, or the next run shows the same
    // "sign in again" notes once more.
    TempDir dir;
    const char* apps[] = {"com.example.chat", "com.example.mail"};
    nlohmann::json packages = {{{"package", "com.quendar.launcher"}, {"label", "Tavelle"}}};
    nlohmann::json accounts = nlohmann::json::array();
    for (const char* app : apps) {
        packages.push_back({{"package", app}});
        accounts.push_back({{"name", std::string("ali@") + app}, {"type", app}, {"survives_clear", true}});
    }
    // The last removal takes a while (a slow phone): the program waits for it, and says so.
    const std::string removal =
        "rm -rf '/data/local/tmp/tavelle_backup/com.example.chat' "
        "'/data/local/tmp/tavelle_backup/com.example.mail'";
    testing::install_phone_sim(
        dir.path(),
        nlohmann::json{{"devices",
                        {{{"serial", "R1"},
                          {"packages", packages},
                          {"accounts", accounts},
                          {"props", {{"sys.boot_completed", "1"}}}}}},
                       {"faults",
                        {{{"match", {"shell", removal}}, {"action", "latency"}, {"seconds", 3}}}}}
            .dump());
    auto folder_on_phone = [&](std::string_view app) {
        return std::filesystem::exists(dir / "platform-tools/sim/phone/data/local/tmp/tavelle_backup" /
                                       std::string(app));
    };

    std::vector<nlohmann::json> results;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first run" : "second run");
        LineFeed feed;
        nlohmann::json done;
        LineSink sink([&](const std::string& text) {
            auto line = nlohmann::json::parse(text);
            if (!line.contains("event")) return;
            if (line["event"] == "account-scan-update" && line["payload"]["phase"] == "ready") {
                feed.push(R"({"id": 2, "cmd": "resume_provisioning_after_accounts"})");
            }
            if (line["event"] == "provisioning-done") {
                done = line["payload"];
                feed.close();
            }
        });
        std::istream in(&feed);
        std::ostream out(&sink);
        ::testing::internal::CaptureStderr();
        {
            App app({.exe_dir = dir.path(),
                     .clock = std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance),
                     .threads = 2,
                     .multicast = [](auto, auto, auto) -> std::optional<std::string> {
                         return std::nullopt;
                     }});
            ConsoleSession session(app, out);
            feed.push(R"({"id": 1, "cmd": "start_provisioning", "args": {"deviceId": "R1", )"
                      R"("selectedPackages": [], "customerName": "Ayşe", )"
                      R"("serverDeviceNumber": "42", "keepRecents": false, )"
                      R"("releaseNoticeDays": 3, "autoReleaseDays": 7, "uiMode": "simple"}})");
            session.run(in);
        }
        const auto said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("[provision] Kurulumun son adımı (telefondaki yedek klasörlerinin "
                            "kaldırılması) sürüyor; program bitince kapanacak.\n") !=
                      std::string::npos,
                  run == 1);
        results.push_back(done);
        for (const char* app : apps) EXPECT_FALSE(folder_on_phone(app)) << app;
    }
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0]["restoreNotes"].size(), 2U) << results[0].dump();
    EXPECT_EQ(results[1].dump(),
              R"({"clearedApps":[],"lockdown":{"advice":[],"complete":true,"missing":[]},"missingPackages":[],"restoreNotes":[],"signInAgain":[]})");
    auto state = testing::sim_state(dir.path())["phones"]["R1"];
    for (const char* app : apps) EXPECT_TRUE(state["installed"].contains(app)) << app;
    auto commands = testing::sim_commands(dir.path());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "-s R1 shell " + removal), 1);
}

// Runs the real console from a folder of its own, with the phone simulator as its adb.
class ConsoleProgram : public ::testing::Test {
  protected:
    TempDir dir;
    // The program looks for its files beside itself, so each test runs a copy placed in its own
    // folder. The path is built from dir, which must be declared first.
    std::filesystem::path cli = dir / "tavelle-cli";

    void SetUp() override {
        std::filesystem::copy_file(TAVELLE_CLI_PATH, cli);
        testing::write_file(dir / "portable", "");
    }

    struct Ran {
        int status;
        std::string out;
        std::string err;
    };
    Ran run(const std::string& args, const std::string& input = "") {
        auto in = dir / "stdin";
        testing::write_file(in, input);
        // In English whatever this machine's language: the words are checked.
        std::string command = "export LC_ALL=C.UTF-8; cd '" + dir.path().string() + "' && '" +
                              cli.string() + "' " + args +
                              " < stdin > stdout 2> stderr";
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(dir / "stdout"),
                testing::read_file(dir / "stderr")};
    }
};

TEST_F(ConsoleProgram, OneCommandPrintsItsResultOrRejection) {
    testing::write_file(dir / "config.json", R"({"devScreenJump": true})");
    auto ok = run("get_dev_flags");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "{\"devScreenJump\":true}\n");

    auto rejected = run("set_provisioning_active '{\"active\": 1}'");
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.out, "");
    EXPECT_NE(rejected.err.find("expected a boolean"), std::string::npos) << rejected.err;

    // A word that names no command is a wrong call: the short usage, status 2, nothing started.
    auto unknown = run("start_everything");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.starts_with("tavelle-cli: no command start_everything\nusage: "))
        << unknown.err;

    auto bad_json = run("set_provisioning_active '{active: true}'");
    EXPECT_EQ(bad_json.status, 1);
}

TEST_F(ConsoleProgram, UsesThePhoneBesideItself) {
    testing::install_phone_sim(dir.path(), R"({"devices": [{"serial": "R1",
        "props": {"ro.product.model": "SM-A505F"}}]})");
    auto r = run("poll_device_connection");
    EXPECT_EQ(r.status, 0) << r.err;
    // The reported model has an underscore where the property set above has a hyphen.
    EXPECT_EQ(r.out, "{\"state\":\"Found\",\"deviceId\":\"R1\",\"model\":\"SM_A505F\"}\n");
}

TEST_F(ConsoleProgram, EndOfInputCancelsWhatStillRuns) {
    // The phone never answers: without the cancel the poll would wait out its 15 s time-out.
    testing::install_phone_sim(
        dir.path(), R"({"faults": [{"match": ["devices"], "action": "hang", "seconds": 20}]})");
    // The input file ends right after the request, so the session reaches end of input while the
    // poll is still waiting. The request is still answered, with the cancel message, and the
    // program exits normally.
    auto r = run("--session", "{\"id\": 1, \"cmd\": \"poll_device_connection\"}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"id\":1,\"ok\":false,\"error\":\"İşlem iptal edildi.\"}\n");
}

TEST_F(ConsoleProgram, ASessionDrivesAWholeSetupOfACleanPhone) {
    // The real program on the real clock: about twenty seconds of the run's own waits. Its input
    // stays open until the run has reported its end (bounded), as a page stays open.
    testing::install_phone_sim(dir.path(), R"({"devices": [{"serial": "R1",
        "packages": [{"package": "com.quendar.launcher", "label": "Tavelle"},
                     {"package": "com.example.keep"}],
        "props": {"ro.product.model": "SM-A505F", "sys.boot_completed": "1"}}]})");
    const std::string request =
        R"({"id": 1, "cmd": "start_provisioning", "args": {"deviceId": "R1", )"
        R"("selectedPackages": ["com.example.keep"], "customerName": "Ayşe", )"
        R"("serverDeviceNumber": "42", "keepRecents": false, "releaseNoticeDays": 3, )"
        R"("autoReleaseDays": 7, "uiMode": "simple"}})";
    testing::write_file(dir / "request", request + "\n");
    // "Devam Et" once the clearance has found the phone ready (the phone check's "ready" comes
    // first, and has no message).
    testing::write_file(dir / "resume",
                        R"({"id": 2, "cmd": "resume_provisioning_after_accounts"})"
                        "\n");
    auto wait_for = [](std::string_view text) {
        return fmt::format(
            "for i in $(seq 900); do grep -q '{}' stdout 2>/dev/null && break; sleep 0.2; done",
            text);
    };
    std::string command = "cd '" + dir.path().string() + "' && { cat request; " +
                          wait_for(R"("phase":"ready","message")") + "; cat resume; " +
                          wait_for("provisioning-done") + "; } | '" + cli.string() +
                          "' --session > stdout 2> stderr";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto lines = lines_of(testing::read_file(dir / "stdout"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().dump(),
              R"({"event":"provisioning-done","payload":{"clearedApps":[],"lockdown":{"advice":[],"complete":true,"missing":[]},"missingPackages":[],"restoreNotes":[],"signInAgain":[]}})");
    std::vector<std::string> names;
    for (const auto& line : lines) {
        if (line.contains("event")) {
            names.push_back(line["event"].get<std::string>());
        } else {
            EXPECT_EQ(line["ok"], true) << line.dump();
        }
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "device-owner-step"), 10);
    EXPECT_EQ(names.front(), "phone-check");
    EXPECT_EQ(names.at(1), "account-scan-update");
    EXPECT_EQ(testing::sim_state(dir.path())["phones"]["R1"]["owner"],
              "com.quendar.launcher/.OdakDeviceAdmin");
}

// Two wizards on one phone, started as a desktop session and as sudo, cron or a bare ssh login
// start them (with and without XDG_RUNTIME_DIR, another HOME, almost no environment at all): the
// second is refused. The one test whose wizards use the folder every wizard of the computer
// shares; its phone's names are this test's own, and it removes the lock files it made there.
TEST_F(ConsoleProgram, EveryWizardOfTheComputerSeesTheOthersLocks) {
    const auto serial = fmt::format("LOCKTEST{}", ::getpid());
    const auto identity = fmt::format("SN-{}", serial);
    provision::PhoneLocks shared(provision::PhoneLocks::shared_dir());
    std::vector<std::filesystem::path> made;
    for (const auto& file : {shared.file_for("phone", identity), shared.file_for("serial", serial)}) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) made.push_back(file);
    }
    struct Cleanup {
        std::vector<std::filesystem::path>& files;
        ~Cleanup() {
            for (const auto& file : files) ::unlink(file.c_str());
        }
    } cleanup{made};

    testing::install_phone_sim(
        dir.path(),
        nlohmann::json{{"devices",
                        {{{"serial", serial},
                          {"packages", {{{"package", "com.quendar.launcher"}, {"label", "Tavelle"}}}},
                          {"props",
                           {{"ro.product.model", "SM-A505F"},
                            {"ro.serialno", identity},
                            {"sys.boot_completed", "1"}}}}}}}
            .dump());
    const std::string request = nlohmann::json{{"id", 1},
                                               {"cmd", "start_provisioning"},
                                               {"args",
                                                {{"deviceId", serial},
                                                 {"selectedPackages", nlohmann::json::array()},
                                                 {"customerName", "Ayşe"},
                                                 {"serverDeviceNumber", "42"},
                                                 {"keepRecents", false},
                                                 {"releaseNoticeDays", 3},
                                                 {"autoReleaseDays", 7},
                                                 {"uiMode", "simple"}}}}
                                    .dump();
    testing::write_file(dir / "request", request + "\n");
    std::filesystem::create_directories(dir / "xdg");
    auto wait_for = [](std::string_view text, std::string_view file) {
        return fmt::format(
            "for i in $(seq 900); do grep -q '{}' {} 2>/dev/null && break; sleep 0.2; done", text,
            file);
    };
    // The first holds the phone (it waits on the accounts screen) until the second has answered.
    const std::string first =
        "{ cat request; " + wait_for(R"("phase":"ready")", "out-a") + "; " +
        wait_for(R"("id":1)", "out-b") + "; } | env -u TAVELLE_LOCK_DIR XDG_RUNTIME_DIR='" +
        (dir / "xdg").string() + "' HOME='" + (dir / "home-a").string() +
        "' ./tavelle-cli --session > out-a 2> err-a &";
    const std::string second = "{ cat request; " + wait_for(R"("id":1)", "out-b") +
                               "; } | env -i PATH=/usr/bin:/bin HOME='" +
                               (dir / "home-b").string() +
                               "' ./tavelle-cli --session > out-b 2> err-b";
    const std::string script = "cd '" + dir.path().string() + "' || exit 99; " + first + " " +
                               wait_for(R"("phase":"ready")", "out-a") + "; " + second +
                               "; wait";
    int status = std::system(script.c_str());
    ASSERT_TRUE(WIFEXITED(status));

    auto a = lines_of(testing::read_file(dir / "out-a"));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.front().dump(), R"({"id":1,"ok":true,"result":null})");
    auto b = lines_of(testing::read_file(dir / "out-b"));
    ASSERT_EQ(b.size(), 1u) << testing::read_file(dir / "out-b");
    EXPECT_EQ(b.front()["ok"], false);
    EXPECT_EQ(b.front()["error"], texts::kPhoneBusy);
    // The locks were in the shared folder, not in either session's own places.
    for (const auto& file : {shared.file_for("phone", identity), shared.file_for("serial", serial)}) {
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "xdg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "home-a"));
    EXPECT_FALSE(std::filesystem::exists(dir / "home-b"));
}

}  // namespace
}  // namespace tavelle
