#pragma once
// Simulated phones reached through a real adb client, as phones on wireless debugging: the phone
// simulator's daemon face (`adb_sim.py --sim-daemon`) serves each phone on a loopback port, and
// the real client connects to it with `adb connect 127.0.0.1:PORT`. The shell lines, transfers and
// faults are the simulator's own (its state, journal and phone folder under
// DIR/platform-tools/sim), while everything adb says about the phone is the real client's.
//
// The client runs with a server port and a HOME (its adbkey) of its own, through a wrapper that
// takes the place of the simulator as DIR/platform-tools/adb, so that the wizard's runner (which
// starts `platform-tools/adb` beside its executable) and the test's own calls both reach it. The
// server is stopped at the end.
//
// The wrapper can also hold one of the wizard's calls before it starts (hold_next): the test then
// does what another program on the computer would do between two of the wizard's commands
// (`adb kill-server`, say) and lets the call go. The test's own calls are never held.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::testing {

// A real adb client: the program to start (adb itself, or a wrapper that finds its libraries).
struct AdbClient {
    std::filesystem::path program;
    std::string name;  // "adb 34", for messages
};

// The machine's adb (/usr/bin/adb) when it is 34 or newer; else nullopt and why, in words for
// a skipped test.
std::optional<AdbClient> system_adb(std::string& why);
// Debian bookworm's adb 29 as scripts/adb29.sh unpacks it: in $TAVELLE_ADB29_DIR, else in
// build/adb29 of the source tree; else nullopt and why.
std::optional<AdbClient> unpacked_adb29(std::string& why);

class RealAdbPhones {
  public:
    // Serves the phones `serials` of the simulator installed in `dir` (install_phone_sim), makes
    // DIR/platform-tools/adb the wrapper around `client`, starts its server and connects each
    // phone, waiting (bounded) until the client lists it as `device`. ok() says whether all that
    // worked; error() says what did not.
    RealAdbPhones(std::filesystem::path dir, AdbClient client, std::vector<std::string> serials);
    ~RealAdbPhones();
    RealAdbPhones(const RealAdbPhones&) = delete;
    RealAdbPhones& operator=(const RealAdbPhones&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // "127.0.0.1:PORT", the serial the client knows the phone by.
    std::string address(const std::string& serial) const;
    // The client's own server port.
    int server_port() const { return server_port_; }
    const AdbClient& client() const { return client_; }

    // Runs the client (through the wrapper) with `args`, already quoted for sh, bounded by
    // `limit`; its exit status, or -1 when it did not end in time. Standard output and error go
    // to `output` when given.
    int adb(std::string_view args, std::string* output = nullptr,
            std::chrono::seconds limit = std::chrono::seconds(30)) const;
    // Runs the simulator itself on its home (`--sim-plug SERIAL`, say); its exit status.
    int sim(std::string_view args) const;
    // Waits until the daemon listens for the phone again (after it was plugged back, say);
    // whether it did within `limit`.
    bool wait_listening(const std::string& serial,
                        std::chrono::seconds limit = std::chrono::seconds(10)) const;
    // Waits until the client's `get-state` for the phone answers `state` ("device", or anything
    // else for "not device"); whether it did within `limit`.
    bool wait_state(const std::string& serial, bool device,
                    std::chrono::seconds limit = std::chrono::seconds(30)) const;

    // The wizard's next adb call whose arguments (joined by spaces) hold `words` waits before it
    // starts, until release() or 30 s at most. One hold at a time.
    void hold_next(std::string_view words) const;
    // Waits until a call is held; whether one was within `limit`.
    bool wait_held(std::chrono::seconds limit = std::chrono::seconds(30)) const;
    // Lets the held call go (and forgets a hold that caught none).
    void release() const;

  private:
    void start_daemon(const std::vector<std::string>& serials);
    void stop_daemon();

    std::filesystem::path dir_;
    AdbClient client_;
    std::filesystem::path home_;
    std::filesystem::path gate_;
    int server_port_ = 0;
    pid_t daemon_ = -1;
    std::map<std::string, int> ports_;
    std::string error_;
};

}  // namespace tavelle::testing
