#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/app.hpp"

namespace tavelle::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelle_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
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
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path install_fake_adb(const std::filesystem::path& dir, std::string_view body) {
    auto path = dir / "platform-tools" / "adb";
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", true);
    return path;
}

void install_phone_sim(const std::filesystem::path& dir, std::string_view scenario_json) {
    auto tools = dir / "platform-tools";
    std::error_code ec;
    std::filesystem::remove_all(tools / "sim", ec);  // a fresh phone: no state, no journal
    std::filesystem::create_directories(tools / "sim");
    std::filesystem::remove(tools / "adb", ec);
    std::filesystem::create_symlink(TAVELLE_PHONE_SIM, tools / "adb");
    write_file(tools / "sim" / "scenario.json", scenario_json);
}

std::string sim_journal(const std::filesystem::path& dir) {
    return read_file(dir / "platform-tools" / "sim" / "journal.jsonl");
}

namespace {
// adb children inherit the environment the program sets up before any thread starts.
struct ProcessEnvironment : ::testing::Environment {
    ProcessEnvironment() { prepare_process_environment(); }
};
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new ProcessEnvironment);  // NOLINT(cppcoreguidelines-owning-memory)
}  // namespace

}  // namespace tavelle::testing
