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
// command to the phone answers with adb's own refusal, which adb 29 starts with "error: " and adb
// 34 with "adb: " for most commands (its `get-state`, `reboot` and `tcpip` still say "error: "),
// on standard error alone with exit status 1:
//   adb: device '127.0.0.1:40801' not found          (adb 34)
//   error: device '127.0.0.1:40801' not found        (adb 29; adb 34's get-state)
//   adb: no devices/emulators found
// or, for the moment a cable phone shows as offline or connecting again,
//   adb: device offline
//   error: device still connecting
// `pull` and `push` (and adb 29's `install`) ask for the phone's features first and say it on
// standard output, after adb 29's install has named its way of installing:
//   Performing Push Install
//   adb: error: failed to get feature set: device '127.0.0.1:40801' not found
// Either way the command never reached the phone. A phone that goes away (its cable pulled, its
// Wi-Fi gone) just as the server hands it a command closes the link before it has taken the
// command's stream, and both clients say
//   error: closed                                     (shell, get-state, reboot, tcpip)
//   adb: error: connect failed: closed                (pull and push, on standard output)
//   Performing Streamed Install
//   adb: connect error for write: closed              (install)
// Whether the phone had begun the command cannot be told then, but the phone is gone: it is read
// as a lost phone, and the command goes again once the phone is back, which every command a run
// sends can meet (its steps read the phone's state, an uninstall tries again by itself, a second
// activation of the launcher finds it the owner already). adb 29's `uninstall` (which asks for the
// phone's features, then runs `pm uninstall` through the phone's shell) goes on after its refusal
// to wait for the phone, for as long as it takes, and would carry the command out whenever the
// phone came back:
//   error: device '127.0.0.1:40801' not found
//   - waiting for device -
// (core/tests/adb/clients/ holds what both clients print, recorded.)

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
    // The command never reached a phone, or the phone went away as it was handed the command:
    // nothing on standard output, and standard error holds nothing but adb's server lines, its
    // "not found" (or "offline", "closed", …) answer and its wait for the phone.
    bool unknown_device = false;
    // adb said it waits for the phone ("- waiting for device -", on either stream).
    bool waits = false;
    // Standard error without the server lines and the wait.
    std::string err;
};

// One line (without its line break) that is adb's own refusal to hand a command to a phone, in
// adb 29's or adb 34's words: "not found", "no devices/emulators found", "offline", "still
// connecting", "still authorizing", "closed", "unauthorized." (the first line of four), "insufficient
// permissions for device" (the first line of two). Such a line is never a phone's answer.
bool is_adb_refusal(std::string_view line);

// Whether `text`, one stream of a command as read so far whose last `fresh` bytes have just
// arrived, now holds adb's "- waiting for device -" as a whole line (a '\r' before its '\n' is
// tolerated) that ends in the fresh bytes. Looks at the fresh bytes only, and at most the line's
// length before them.
bool holds_device_wait(std::string_view text, std::size_t fresh);

// Reads one command's two streams (as UTF-8 or raw bytes; lines end at '\n', a '\r' before it
// is tolerated).
ServerSigns read_server_signs(std::string_view out, std::string_view err);

}  // namespace tavelle::adb
