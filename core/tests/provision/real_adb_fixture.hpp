#pragma once
// Whole runs as RunFixture makes them, but with a real adb client between the wizard and the
// simulated phone: the simulator's daemon face serves the phone on a loopback port and the client
// reaches it there as a phone on wireless debugging. A test takes a scenario and gets the serial
// the client knows the phone by; it is skipped, saying why, where the client is missing.

#include "fixture.hpp"
#include "support/real_adb.hpp"

namespace tavelle::provision {

class RealAdbRun : public RunFixture {
  protected:
    // Declared after RunFixture's members, so it goes first: the client's server and the daemon
    // stop before the folder they use is removed. A restart() (a new wizard) keeps them.
    std::optional<testing::RealAdbPhones> phones;

    // The client the next real_phone() uses: adb 34 unless a test chose another.
    std::optional<testing::AdbClient> client;
    std::string skip_reason;

    void SetUp() override {
        RunFixture::SetUp();
        client = testing::system_adb(skip_reason);
        if (!client) GTEST_SKIP() << skip_reason;
    }
    // The phone "R1" of RunFixture::phone with these arguments, served by the daemon and
    // connected through the client; its serial ("127.0.0.1:PORT"), or empty after a failure.
    std::string real_phone(json packages = json::array(), json accounts = json::array(),
                           json more = json::object(), json top = json::object()) {
        phones.reset();
        phone(std::move(packages), std::move(accounts), std::move(more), std::move(top));
        phones.emplace(dir.path(), *client, std::vector<std::string>{"R1"});
        if (!phones->ok()) {
            ADD_FAILURE() << phones->error();
            return {};
        }
        return phones->address("R1");
    }

    // The client as the operator's own terminal: `args` quoted for sh; its status.
    int real_adb(std::string_view args, std::string* output = nullptr) {
        return phones->adb(args, output);
    }

};

}  // namespace tavelle::provision
