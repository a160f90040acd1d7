#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/app.hpp"
#include "lib/text.hpp"

namespace tavelle::testing {

namespace {

// Test programs run side by side on simulated phones that share serial numbers; they are not
// wizards competing for one phone. Each keeps its phone locks in a folder of its own (its
// programs under test inherit it), removed when it ends.
std::filesystem::path own_lock_dir() {
    // A folder inherited from a parent program is used as it is. No exit handler is registered for
    // it, so a child cannot delete the folder while its parent still needs it. An empty value
    // counts as unset.
    if (const char* set = std::getenv("TAVELLE_LOCK_DIR"); set && *set) return {};
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelle_locks_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    ::setenv("TAVELLE_LOCK_DIR", pattern.c_str(), 1);
    // atexit takes a plain function, so the lambda can capture nothing and reads the folder's name
    // back from the environment.
    std::atexit([] {
        std::error_code ec;
        if (const char* dir = std::getenv("TAVELLE_LOCK_DIR")) std::filesystem::remove_all(dir, ec);
    });
    return pattern;
}
const std::filesystem::path kLockDir = own_lock_dir();

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelle_test_XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards the pattern holds the name of the folder it
    // made.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the program.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view text, bool executable) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    if (executable) {
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, not an error; sim_state() and
    // sim_commands() rely on this before the simulator's first call.
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path install_fake_adb(const std::filesystem::path& dir, std::string_view body) {
    auto path = dir / "platform-tools" / "adb";
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", true);
    return path;
}

namespace {
// The scenario with kLauncherToken as the token of every launcher that names none. Text that is
// not a scenario object stays as it is: the simulator's own checks answer it.
std::string expecting_token(std::string_view scenario_json) {
    // With exceptions off, malformed JSON comes back as a discarded value, which is not an object,
    // so the next line returns the text untouched.
    auto scenario = nlohmann::ordered_json::parse(scenario_json, nullptr, false);
    if (!scenario.is_object()) return std::string(scenario_json);
    auto devices = scenario.find("devices");
    if (devices == scenario.end() || !devices->is_array()) return std::string(scenario_json);
    for (auto& device : *devices) {
        if (!device.is_object()) continue;
        // operator[] inserts null for a missing key, so an absent launcher and a null one are
        // treated alike: {"devices":[{}]} gains a launcher object holding the token.
        auto& launcher = device["launcher"];
        if (launcher.is_null()) launcher = nlohmann::ordered_json::object();
        // Tests for the key and not its value, so an explicit null token survives.
        if (launcher.is_object() && !launcher.contains("token")) {
            launcher["token"] = kLauncherToken;
        }
    }
    return scenario.dump();
}
}  // namespace

void install_phone_sim(const std::filesystem::path& dir, std::string_view scenario_json) {
    auto tools = dir / "platform-tools";
    std::error_code ec;
    std::filesystem::remove_all(tools / "sim", ec);  // a fresh phone: no state, no journal
    std::filesystem::create_directories(tools / "sim");
    // create_symlink fails on an existing name, so an earlier link or fake script has to go first.
    std::filesystem::remove(tools / "adb", ec);
    std::filesystem::create_symlink(TAVELLE_PHONE_SIM, tools / "adb");
    write_file(tools / "sim" / "scenario.json", expecting_token(scenario_json));
    if (!std::filesystem::exists(dir / "config.json")) {
        nlohmann::json config = {{"launcherToken", kLauncherToken}};
        write_file(dir / "config.json", config.dump());
    }
}

std::string sim_journal(const std::filesystem::path& dir) {
    return read_file(dir / "platform-tools" / "sim" / "journal.jsonl");
}

std::vector<std::string> sim_commands(const std::filesystem::path& dir) {
    std::vector<std::string> lines;
    std::istringstream in(sim_journal(dir));
    for (std::string line; std::getline(in, line);) {
        // Each line must be a JSON object whose argv holds strings, or this throws.
        // {"argv":["-s","A","shell"]} becomes "-s A shell".
        auto argv = nlohmann::json::parse(line)["argv"];
        std::string joined;
        for (const auto& a : argv) joined += (joined.empty() ? "" : " ") + a.get<std::string>();
        lines.push_back(joined);
    }
    return lines;
}

nlohmann::json sim_state(const std::filesystem::path& dir) {
    auto text = read_file(dir / "platform-tools" / "sim" / "state.json");
    // Parsing empty text would throw, so a missing state file is answered with JSON null.
    if (text.empty()) return nullptr;
    return nlohmann::json::parse(text);
}

void make_sim_apk(const std::filesystem::path& out, std::string_view package) {
    auto tool = std::filesystem::path(TAVELLE_SOURCE_DIR) / "tools" / "phone-sim" / "make_apk.py";
    std::string command = "python3 '" + tool.string() + "' '" + out.string() + "' '" +
                          std::string(package) + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_apk.py failed");
}

namespace {
// adb children inherit the environment the program sets up before any thread starts.
struct ProcessEnvironment : ::testing::Environment {
    // Done in the constructor and not in SetUp, so it happens at registration, before main.
    // googletest owns the object and deletes it.
    ProcessEnvironment() { prepare_process_environment(); }
};
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new ProcessEnvironment);  // NOLINT(cppcoreguidelines-owning-memory)
}  // namespace

// Walks the bytes once and reports the first fault. Validity is checked first, so the multi-byte
// comparisons below only ever match at the start of a character.
std::string foreign_terminal_controls(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return "bytes that are not UTF-8: " + terminal_text(bytes);
    std::size_t i = 0;
    auto fault = [&](std::string_view what) {
        // Shows up to 40 bytes starting 20 before the fault; near the start it is clamped to 0,
        // since the unsigned subtraction would wrap. Offset 50 shows bytes 30 to 69.
        auto from = i < 20 ? 0 : i - 20;
        return fmt::format("{} at {}: ...{}...", what, i, terminal_text(bytes.substr(from, 40)));
    };
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            ++i;
        } else if (c == '\r') {
            // Only the carriage return is consumed; the line feed is taken by the next turn.
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') return fault("a carriage return");
            ++i;
        } else if (c == 0x1b) {
            auto rest = bytes.substr(i);
            // Length of the accepted sequence; 0 means none matched.
            std::size_t n = 0;
            if (rest.starts_with("\x1b[2K")) {
                n = 4;
            } else if (rest.starts_with("\x1b[")) {
                // Skips the digits after ESC[. For ESC[12F, k goes from 2 to 4, finds the F and
                // gives n = 5. ESC[F has no digit and ESC[2J a different final letter, so both are
                // refused.
                std::size_t k = 2;
                while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9') ++k;
                if (k > 2 && k < rest.size() && rest[k] == 'F') n = k + 1;
            }
            if (n == 0) return fault("an escape sequence");
            i += n;
        } else if (c < 0x20 || c == 0x7f) {
            return fault("a control character");
        } else if (c == 0xc2 && i + 1 < bytes.size() &&
                   static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(bytes[i + 1]) <= 0x9f) {
            // U+0080 to U+009F are encoded as C2 80 to C2 9F; C2 A0, the no-break space, passes.
            return fault("a C1 control character");
        } else {
            // The bidirectional controls: U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069.
            auto rest = bytes.substr(i);
            for (std::string_view bidi :
                 {"\xd8\x9c", "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xaa", "\xe2\x80\xab",
                  "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7",
                  "\xe2\x81\xa8", "\xe2\x81\xa9"}) {
                if (rest.starts_with(bidi)) return fault("a bidirectional control");
            }
            // One byte at a time is enough: continuation bytes, 0x80 to 0xBF, match none of the
            // branches above.
            ++i;
        }
    }
    return {};
}

}  // namespace tavelle::testing
