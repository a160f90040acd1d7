#pragma once
// The adb stand-in of the benchmarks that run whole setups: every phone it lists is clean (no
// accounts, no other user or owner, no maker's ROM), has the launcher installed and, once asked,
// is its device owner, and reads back set up. Every answer is at once, so a run's time is its
// own; but what a phone does in its own time it shows only `conditions_ms` (a file beside the
// stand-in, milliseconds; none: 0) after the command that set it off: the owner read names the
// launcher that long after `dpm set-device-owner`, the launcher's export holds the pushed list
// that long after the push, and the launcher is in front (a new record) that long after its
// start. Each phone keeps its own stamps.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace bench {

// `devices`: the lines after "List of devices attached", each ending in '\n'. `log`: a file name
// beside the stand-in that gets every call, its arguments separated by \037; empty for none.
inline std::string clean_phone_adb(std::string_view devices, std::string_view log = {}) {
    std::string script = "#!/bin/sh\n";
    if (!log.empty()) {
        script += "printf '%s\\037' \"$@\" >> \"$(dirname \"$0\")/" + std::string(log) +
                  "\"; echo >> \"$(dirname \"$0\")/" + std::string(log) + "\"\n";
    }
    script += "serial=\nif [ \"$1\" = \"-s\" ]; then serial=$2; fi\n";
    // stamp NAME: the condition NAME was set off now; late NAME: it was, conditions_ms ago or more.
    script += R"(d=$(dirname "$0")
stamp() { date +%s%N > "$d/$1.$serial"; }
late() {
  [ -f "$d/$1.$serial" ] || return 1
  delay=$(cat "$d/conditions_ms" 2>/dev/null || echo 0)
  [ $(( ($(date +%s%N) - $(cat "$d/$1.$serial")) / 1000000 )) -ge "$delay" ]
}
)";
    script += "case \"$*\" in\n";
    script += "  *\"devices\"*) printf 'List of devices attached\\n" + std::string(devices) +
              "\\n' ;;\n";
    script += R"(  *"getprop ro.serialno"*) echo "SN-$serial" ;;
  # The phone check's one line of getprops: an empty line for each, none of a maker's own.
  *"; getprop"*) for _ in $(printf '%s\n' "$*" | grep -o getprop); do echo; done ;;
  *"getprop"*) echo 1 ;;
  *"pm list users"*) printf 'Users:\n\tUserInfo{0:Owner:c13} running\n' ;;
  *"dumpsys account"*) printf 'User UserInfo{0:Owner:c13}:\n  Accounts: 0\n\n  RegisteredServicesCache: 0 services\n' ;;
  *"pm list packages -3"*) printf 'package:com.quendar.launcher\n' ;;
  *"pm list packages"*|*"pm path"*) printf 'package:com.quendar.launcher\npackage:com.android.settings\npackage:android\n' ;;
  *"dpm set-device-owner"*) stamp owner; echo 'Success: Device owner set to package com.quendar.launcher/.OdakDeviceAdmin' ;;
  *"dpm list-owners"*) if late owner; then printf '1 owner:\nUser 0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner,Affiliated\n'; else echo 'no owners'; fi ;;
  *"PUSH_CONFIG"*) stamp config; stamp front; echo 'Starting: Intent { act=com.quendar.launcher.PUSH_CONFIG cmp=com.quendar.launcher/.MainActivity (has extras) }' ;;
  *"am start -n com.quendar.launcher/.MainActivity") stamp front; echo 'Starting: Intent { cmp=com.quendar.launcher/.MainActivity }' ;;
  *"am force-stop"*) rm -f "$d/front.$serial" ;;
  *"dumpsys activity activities"*) printf 'ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\nDisplay #0 (activities from top to bottom):\n'
    if late front; then echo "  ResumedActivity: ActivityRecord{$(cut -c10-16 "$d/front.$serial") u0 com.quendar.launcher/.MainActivity t12}"
    else echo '  ResumedActivity: ActivityRecord{9b2c44 u0 com.android.launcher3/.uioverrides.QuickstepLauncher t3}'; fi ;;
  *"settings get secure enabled_accessibility_services"*) echo com.quendar.launcher/.KioskAccessibilityService ;;
  *"settings get"*) echo 1 ;;
  *"settings put"*) ;;
  *"test -s"*) if late config; then printf '{"allowedPackages":["com.android.settings"]}\n'; else printf '{"allowedPackages":[]}\n'; fi ;;
  *"dumpsys package"*) printf 'Packages:\n  Package [com.quendar.launcher] (1a2b3c4):\n    install permissions:\n      android.permission.WRITE_SECURE_SETTINGS: granted=true\n' ;;
  *"dumpsys deviceidle whitelist +"*) echo 'Added: com.quendar.launcher' ;;
  *"dumpsys deviceidle whitelist"*) echo 'user,com.quendar.launcher,10123' ;;
  *"ls -1 -d"*) ;;
  *) echo Success ;;
esac
)";
    return script;
}

// One whole setup of the clean phone "R1" keeping the system's Settings, from start_provisioning
// to provisioning-done, with "Devam Et" as soon as the run pauses for it; its seconds. A run that
// does not start, or no longer reaches its end, fails the bench instead of holding it.
inline double time_clean_setup(tavelle::App& app) {
    using Clock = std::chrono::steady_clock;
    std::promise<void> done;
    std::promise<std::string> answer;
    auto listener = app.events().listen([&](std::string_view name, const auto&) {
        if (name == "provisioning-done") done.set_value();
    });
    auto started = Clock::now();
    app.call("start_provisioning",
             {{"deviceId", "R1"},
              {"selectedPackages", {"com.android.settings"}},
              {"customerName", "Ayşe"},
              {"serverDeviceNumber", "42"},
              {"keepRecents", false},
              {"releaseNoticeDays", 3},
              {"autoReleaseDays", 7},
              {"uiMode", "simple"}},
             [&](tavelle::CommandResult r) { answer.set_value(r ? "" : r.error()); });
    auto future = done.get_future();
    auto refused = answer.get_future();
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (refused.valid() && refused.wait_for(std::chrono::milliseconds(0)) ==
                                   std::future_status::ready) {
            auto why = refused.get();
            if (!why.empty()) {
                std::fprintf(stderr, "the run did not start: %s\n", why.c_str());
                std::exit(1);
            }
        }
        if (Clock::now() - started > std::chrono::minutes(2)) {
            std::fprintf(stderr, "the run did not reach provisioning-done within 2 minutes\n");
            std::exit(1);
        }
        if (auto signal = app.state().accounts_cleared.take()) signal->send(tavelle::Fired{});
    }
    auto secs = std::chrono::duration<double>(Clock::now() - started).count();
    app.events().unlisten(listener);
    return secs;
}

}  // namespace bench
