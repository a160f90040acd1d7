// The readers of adb's own texts against what the real clients print: every fixture of
// core/tests/adb/clients/ (recorded from Debian's adb 34.0.5 and 29.0.6 by record.py, a few
// taken from the clients' strings) is read by the reader that meets it in a run, and both
// clients' wordings must give the same reading.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "adb/adb_version.hpp"
#include "adb/devices.hpp"
#include "adb/pair_output.hpp"
#include "adb/properties.hpp"
#include "adb/runner.hpp"
#include "adb/server_signs.hpp"
#include "record/phone.hpp"

namespace tavelle::adb {
namespace {

namespace fs = std::filesystem;

const char* const kClients[] = {"34.0.5-debian", "29.0.6-debian"};

struct Said {
    int status = 0;
    std::string out;
    std::string err;
};

const fs::path& fixtures() {
    static const fs::path dir = fs::path(TAVELLE_SOURCE_DIR) / "core/tests/adb/clients";
    return dir;
}

nlohmann::json load(const std::string& name) {
    std::ifstream in(fixtures() / (name + ".json"));
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

// What `client` printed for the case; fails the test when the fixture lacks the client.
Said said(const std::string& name, const std::string& client) {
    const auto fixture = load(name);
    const auto& kept = fixture.at("clients").at(client);
    return {kept.at("status").is_null() ? -1 : kept.at("status").get<int>(),
            kept.at("stdout").get<std::string>(), kept.at("stderr").get<std::string>()};
}

// The text a caller gets from the runner: adb's server lines taken out, then both streams.
std::string answer_text(const Said& s) {
    const auto signs = read_server_signs(s.out, s.err);
    return output_text(ProcessResult{s.out, signs.err, s.status});
}

TEST(ClientTexts, EveryCaseHoldsBothClients) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(fixtures())) {
        if (entry.path().extension() != ".json") continue;
        ++count;
        const auto fixture = load(entry.path().stem().string());
        for (const char* client : kClients) {
            EXPECT_TRUE(fixture.at("clients").contains(client))
                << entry.path().filename() << " lacks adb " << client;
        }
    }
    EXPECT_GT(count, 0) << fixtures();
}

TEST(ClientTexts, ServerSignsReadBothWordings) {
    struct Case {
        const char* fixture;
        bool started;
        std::optional<std::string> other_version;
        bool unknown_device;
    };
    const Case cases[] = {
        {"server_start", true, std::nullopt, false},
        {"server_replaced", true, "40", false},
        {"no_devices", false, std::nullopt, true},
        {"not_found_shell", false, std::nullopt, true},
        {"not_found_get_state", false, std::nullopt, true},
        {"not_found_pull", false, std::nullopt, true},
        {"not_found_install", false, std::nullopt, true},
        {"not_found_reboot", false, std::nullopt, true},
        {"not_found_tcpip", false, std::nullopt, true},
        // adb 29 goes on to wait for the phone ("- waiting for device -"), which the runner ends.
        {"not_found_uninstall", false, std::nullopt, true},
        {"offline_shell", false, std::nullopt, true},
        {"offline_get_state", false, std::nullopt, true},
        {"offline_pull", false, std::nullopt, true},
        {"still_connecting_shell", false, std::nullopt, true},
        {"still_authorizing_shell", false, std::nullopt, true},
        // The phone went away as the server handed it the command: it waits for the phone too.
        {"closed_shell", false, std::nullopt, true},
        {"closed_pull", false, std::nullopt, true},
        {"closed_install", false, std::nullopt, true},
        // A phone that asks for permission, or one this user may not open, is not brought back by
        // connecting it again.
        {"unauthorized_shell", false, std::nullopt, false},
        {"unauthorized_get_state", false, std::nullopt, false},
        {"no_permissions_shell", false, std::nullopt, false},
        // The phone answered: adb's words around its answer are no refusal.
        {"install_refused", false, std::nullopt, false},
        {"install_missing_file", false, std::nullopt, false},
        {"devices_online", false, std::nullopt, false},
        {"connected", false, std::nullopt, false},
        {"disconnect_unknown", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        for (const char* client : kClients) {
            const Said s = said(c.fixture, client);
            const auto signs = read_server_signs(s.out, s.err);
            const std::string where = std::string(c.fixture) + ", adb " + client;
            EXPECT_EQ(signs.started, c.started) << where;
            EXPECT_EQ(signs.other_version, c.other_version) << where;
            EXPECT_EQ(signs.unknown_device, c.unknown_device) << where;
            EXPECT_EQ(signs.err.find("daemon"), std::string::npos) << where;
            EXPECT_EQ(signs.err.find("waiting"), std::string::npos) << where;
        }
    }
}

TEST(ClientTexts, RefusalsAreNoPropertiesAndNoPhone) {
    for (const char* fixture :
         {"not_found_shell", "no_devices", "offline_shell", "unauthorized_shell",
          "no_permissions_shell", "still_connecting_shell", "not_found_get_state",
          "not_found_uninstall", "closed_shell"}) {
        for (const char* client : kClients) {
            const std::string text = answer_text(said(fixture, client));
            const std::string where = std::string(fixture) + ", adb " + client;
            EXPECT_EQ(property_value(AdbResult(text)), "") << where;
            EXPECT_EQ(record::phone_from_properties("127.0.0.1:40801", text).identity, "")
                << where;
            EXPECT_EQ(model_name(text), "") << where;
            const std::string first_line = text.substr(0, text.find('\n'));
            EXPECT_TRUE(is_adb_refusal(first_line)) << where;
        }
    }
    EXPECT_FALSE(is_adb_refusal("R58M40ABCDE"));
    EXPECT_FALSE(is_adb_refusal("adb: "));
    EXPECT_FALSE(is_adb_refusal("error: device '' not found"));
}

TEST(ClientTexts, DeviceListsReadAlike) {
    using State = DeviceStatus::State;
    const std::pair<const char*, State> cases[] = {
        {"server_start", State::Waiting},       {"devices_online", State::Found},
        {"devices_offline", State::Offline},    {"devices_unauthorized", State::Unauthorized},
        {"no_permissions_devices", State::NoPermission},
    };
    for (const auto& [fixture, state] : cases) {
        for (const char* client : kClients) {
            const Said s = said(fixture, client);
            const auto status = parse_device_list(s.out + s.err);
            EXPECT_EQ(state_name(status.state), state_name(state)) << fixture << ", adb " << client;
            if (state == State::Found) {
                EXPECT_EQ(status.device_id, "127.0.0.1:40801");
                EXPECT_EQ(status.model, "SM_A505F");
            }
        }
    }
}

TEST(ClientTexts, PairingAndVersion) {
    // adb 34 cannot pair with nothing at the address (or with a wrong code); adb 29 has no pair.
    for (const char* fixture : {"pair_refused", "pair_bad_address"}) {
        const Said s34 = said(fixture, "34.0.5-debian");
        EXPECT_EQ(read_pair_output(s34.out + s34.err).kind, PairAnswer::Kind::CodeOrAddressWrong)
            << fixture;
        EXPECT_FALSE(is_unknown_command(s34.out + s34.err, "pair")) << fixture;
        const Said s29 = said(fixture, "29.0.6-debian");
        EXPECT_TRUE(is_unknown_command(s29.out + s29.err, "pair")) << fixture;
    }
    EXPECT_EQ(pairing_support_from_version(said("version", "34.0.5-debian").out),
              PairingSupport::Supported);
    EXPECT_EQ(pairing_support_from_version(said("version", "29.0.6-debian").out),
              PairingSupport::TooOld);
}

}  // namespace
}  // namespace tavelle::adb
