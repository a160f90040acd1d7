#pragma once
// The console's session: one JSON request a line in, one JSON line per answer and per event out.
//   in:  {"id": 1, "cmd": "poll_device_connection", "args": {}}
//   out: {"id": 1, "ok": true, "result": {...}}  or  {"id": 1, "ok": false, "error": "..."}
//        {"event": "account-scan-update", "payload": {...}}
// End of input cancels what still runs; every call still gets its one answer.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace tavelle {

class App;

class ConsoleSession {
  public:
    ConsoleSession(App& app, std::ostream& out);
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Handles one request line (blank lines are ignored).
    void handle_line(std::string_view line);
    // Reads lines until end of input, then cancels what runs and waits (at most `grace`) for the
    // cancelled calls to be answered.
    void run(std::istream& in, std::chrono::milliseconds grace = std::chrono::seconds(10));

  private:
    void write_line(const std::string& line);

    App& app_;
    std::ostream& out_;
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::uint64_t listener_ = 0;
};

}  // namespace tavelle
