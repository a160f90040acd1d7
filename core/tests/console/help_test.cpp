// `tavelle-cli --help` and `help [COMMAND]`: on standard output, every command of the core and of
// the console named in its group, each command's own help, and where a wrong call finds it.

#include "console/help.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sys/wait.h>

#include <set>
#include <sstream>

#include "app/app.hpp"
#include "support/test_support.hpp"

namespace tavelle::console {
namespace {

using testing::TempDir;

struct Ran {
    int status;
    std::string out;
    std::string err;
};

// The real console, from a folder of its own.
Ran run_cli(const TempDir& dir, const std::string& args) {
    auto cli = dir / "tavelle-cli";
    if (!std::filesystem::exists(cli)) std::filesystem::copy_file(TAVELLE_CLI_PATH, cli);
    testing::write_file(dir / "portable", "");
    std::string command = "cd '" + dir.path().string() + "' && ./tavelle-cli " + args +
                          " < /dev/null > stdout 2> stderr";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(dir / "stdout"),
            testing::read_file(dir / "stderr")};
}

TEST(ConsoleHelp, NamesEveryCommandOfTheCoreAndNoOther) {
    TempDir dir;
    App app({.exe_dir = dir.path(), .threads = 2});
    std::set<std::string> table;
    for (const auto& name : app.commands().names()) table.insert(name);
    std::set<std::string> described;
    for (const auto& c : command_help()) {
        if (c.name.find(' ') == std::string_view::npos && !c.name.starts_with("-") &&
            c.name != "setup" && c.name != "runs") {
            described.insert(std::string(c.name));
        }
    }
    EXPECT_EQ(described, table) << "a command the core has is missing from the help, or one the "
                                   "help lists does not exist";
    for (const auto& c : command_help()) {
        EXPECT_TRUE((std::set<std::string_view>{"phone", "apps", "setup", "runs", "session"}
                         .contains(c.group)))
            << c.name;
        EXPECT_FALSE(c.what.empty()) << c.name;
        EXPECT_FALSE(c.example.empty()) << c.name;
    }
}

TEST(ConsoleHelp, HelpGoesToStandardOutputWithGroupsAndExamples) {
    TempDir dir;
    for (const char* ask : {"--help", "-h", "help"}) {
        auto r = run_cli(dir, ask);
        EXPECT_EQ(r.status, 0) << ask;
        EXPECT_EQ(r.err, "") << ask;
        for (const auto& c : command_help()) {
            EXPECT_NE(r.out.find("  " + std::string(c.name)), std::string::npos) << ask << ": " << c.name;
        }
        for (const char* group : {"(phone):", "(apps):", "(setup):", "(runs):", "(session):", "Examples:"}) {
            EXPECT_NE(r.out.find(group), std::string::npos) << ask << ": " << group;
        }
        EXPECT_EQ(r.out.find("--pdf"), std::string::npos) << "no command that cannot do its job";
    }
}

TEST(ConsoleHelp, OneCommandsHelp) {
    TempDir dir;
    struct Case {
        std::string ask;
        int status;
        std::string out_has;
        std::string err_has;
    };
    const Case cases[] = {
        {"help list_apps", 0, "usage: tavelle-cli list_apps '{\"deviceId\": SERIAL}'", ""},
        {"help runs show", 0, "usage: tavelle-cli runs show ID [--json]", ""},
        {"help show", 0, "usage: tavelle-cli runs show ID [--json]", ""},
        {"help setup", 0, "FILE holds start_provisioning's arguments", ""},
        {"--help retry_provisioning", 0, "in tavelle-cli --session: {\"id\": N, \"cmd\": \"retry_provisioning\"}", ""},
        {"help frobnicate", 2, "", "no command frobnicate; tavelle-cli help lists the commands"},
    };
    for (const auto& c : cases) {
        auto r = run_cli(dir, c.ask);
        EXPECT_EQ(r.status, c.status) << c.ask;
        if (!c.out_has.empty()) {
            EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.ask << ": " << r.out;
        }
        if (c.err_has.empty()) EXPECT_EQ(r.err, "") << c.ask;
        else EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.ask << ": " << r.err;
    }
    // A long example is wrapped inside its quotes: put back on one line, it is the example.
    for (const auto& c : command_help()) {
        std::ostringstream out;
        EXPECT_TRUE(print_command_help(c.name, out)) << c.name;
        const auto one_line = std::regex_replace(out.str(), std::regex("\n +"), " ");
        EXPECT_NE(one_line.find(c.example), std::string::npos) << c.name << ":\n" << out.str();
    }
}

TEST(ConsoleHelp, WrongCallsSayWhereTheHelpIs) {
    TempDir dir;
    for (const char* args : {"", "a b c", "--session extra"}) {
        auto r = run_cli(dir, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_NE(r.err.find("tavelle-cli help lists the commands"), std::string::npos) << args << ": " << r.err;
    }
}

}  // namespace
}  // namespace tavelle::console
