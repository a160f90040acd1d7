#pragma once
// What adb itself says about its server, apart from the phone's answer. When another program's
// adb (an IDE's, a screen-mirroring tool's, the system's) has restarted the server, our adb finds
// none and starts one, or finds the other version's server and replaces it, saying so on
// standard error before the command's own answer:
//   * daemon not running; starting now at tcp:5037
//   * daemon started successfully
//   adb server version (40) doesn't match this client (41); killing...
// (older clients: "* daemon not running. starting it now on port 5037 *", "* daemon started
// successfully *", "adb server is out of date.  killing..."). A new server knows no phone yet: a
// cable phone is back within seconds, a Wi-Fi phone only after `adb connect`. Until then a
// command to the phone answers, on standard error alone with exit status 1:
//   error: device 'R58M40ABCDE' not found
//   error: no devices/emulators found
// or, for the moment a cable phone shows as offline or connecting again,
//   error: device offline
//   error: device still connecting
// and never reached the phone.

#include <optional>
#include <string>
#include <string_view>

namespace tavelle::adb {

struct ServerSigns {
    // A server start (or the replacement of another version's server) was printed.
    bool started = false;
    // The replaced server's version, as adb printed it ("40"); empty when an older client only
    // said the server was out of date.
    std::optional<std::string> other_version;
    // The command never reached a phone: nothing on standard output, and standard error holds
    // nothing but adb's server lines and its "not found" answer.
    bool unknown_device = false;
    // Standard error without the server lines.
    std::string err;
};

// Reads one command's two streams (as UTF-8 or raw bytes; lines end at '\n', a '\r' before it
// is tolerated).
ServerSigns read_server_signs(std::string_view out, std::string_view err);

}  // namespace tavelle::adb
