#pragma once
// Small helpers shared by the core's tests: temporary folders and files.

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "adb/runner.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace tavelle::testing {

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// What a test of phone work stands on: a folder that plays the wizard's own (adb goes in beside
// it), a clock that skips ahead whenever no adb process runs, a runtime on that clock and an adb
// runner. PATH is an empty folder: the machine's own adb must never answer a test.
struct PhoneRig {
    TempDir dir;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance);
    Runtime runtime{2, clock};
    adb::AdbRunner runner{runtime,
                          {.exe_dir = dir.path(), .search_path = (dir / "no-adb").string()}};
};

// Writes `text` to `path`, creating parent folders; `executable` sets mode 0755.
void write_file(const std::filesystem::path& path, std::string_view text, bool executable = false);
std::string read_file(const std::filesystem::path& path);

// Runs `task` on the runtime and blocks the test until it ends (at most `limit`).
template <typename T>
TaskOutcome<T> run_task(Runtime& runtime, asio::awaitable<T> task,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto promise = std::make_shared<std::promise<TaskOutcome<T>>>();
    auto future = promise->get_future();
    spawn(runtime, std::move(task),
          [promise](TaskOutcome<T> r) { promise->set_value(std::move(r)); });
    if (future.wait_for(limit) != std::future_status::ready) {
        throw std::runtime_error("task did not finish in time");
    }
    return future.get();
}

// Makes `dir/platform-tools/adb` a shell script with `body` (after a #!/bin/sh line).
std::filesystem::path install_fake_adb(const std::filesystem::path& dir, std::string_view body);

// The launcher token the tests' wizard and phones share (20 ASCII characters).
inline constexpr std::string_view kLauncherToken = "TavelleTestToken0001";

// Makes `dir/platform-tools/adb` the phone simulator with the given scenario JSON text. Every
// simulated launcher expects kLauncherToken (a wrong or missing one gets no export, as on a real
// phone) unless the scenario gives the launcher's "token" itself (null accepts any), and the
// wizard's `dir/config.json` carries kLauncherToken unless the test wrote one of its own.
void install_phone_sim(const std::filesystem::path& dir, std::string_view scenario_json);

// Lines of the simulator's journal (argv of every adb call, as JSON text lines).
std::string sim_journal(const std::filesystem::path& dir);
// The same, one "arg arg arg" text per adb call, `-s SERIAL` included.
std::vector<std::string> sim_commands(const std::filesystem::path& dir);
// The simulator's state.json (the phones as they are now); null before the first call.
nlohmann::json sim_state(const std::filesystem::path& dir);
// Makes a simulator APK file with tools/phone-sim/make_apk.py.
void make_sim_apk(const std::filesystem::path& out, std::string_view package);

// What a console program wrote to a terminal, checked for control characters it did not write
// itself: its own are a line feed, a carriage return right before one (a terminal's output
// processing adds those), and the escape sequences ESC[2K and ESC[<n>F it redraws its lines with.
// Anything else below U+0020, U+007F-U+009F, a bidirectional control, or a byte that is not
// valid UTF-8 is named with its offset; empty when there is none.
std::string foreign_terminal_controls(std::string_view bytes);

}  // namespace tavelle::testing
