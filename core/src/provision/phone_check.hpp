#pragma once
// The phone check: what would stop a setup on this phone, read before anything changes on it.
// It reads the maker's ROM properties, the phone's users (`pm list users`) and its owners; the
// only things it changes are the launcher's install (as the app listing does) and one secure
// setting written back with the value it was just read with, which proves that the phone takes
// settings from the computer (the launcher needs secure settings). A setup's run checks first and
// waits while anything stands in the way; `check_phone` asks the same of a phone on the device
// screen.
//
// It lives with the provisioning run, not with the device-owner activation: what it guards is
// every change of the run that can lose something (the clearance's data clearing and removals,
// the helper's claim, the reboot, the restore's installs), and it needs the launcher's install
// and the accounts' reader of users, both lower floors.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include <chrono>

#include "accounts/cleanup.hpp"
#include "adb/refusals.hpp"
#include "adb/runner.hpp"
#include "launcher/launcher.hpp"
#include "lib/events.hpp"
#include "runtime/sync.hpp"
#include "provision/phone_check_rules.hpp"

namespace tavelle::provision {

// The secure setting that is written back: a digit ("0" or "1") on every phone that has it; a
// phone without it ("null") gets `settings delete` of it instead, which changes nothing there.
inline constexpr std::string_view kProbeSetting = "accessibility_enabled";

// Reads everything the check needs of the phone at `serial`. `events`: where the launcher's
// install shows that it waits for the phone's question (MIUI and HyperOS ask about each one).
asio::awaitable<PhoneFacts> read_phone_facts(adb::AdbRunner& runner, launcher::Launcher& launcher,
                                             std::string serial, const Events* events = nullptr);

// read_phone_facts, then assess.
asio::awaitable<PhoneCheck> check_phone(adb::AdbRunner& runner, launcher::Launcher& launcher,
                                        std::string serial);

// Whether the phone asks its person about every install from the computer (MIUI and HyperOS
// with "Install via USB" on).
bool confirms_installs(const RomProps& props);

// A refusal met in the middle of a run as a blocker of the check: its code and its sentence.
CheckItem refusal_item(const accounts::RunRefusal& refusal, adb::Maker maker);

// What a run knows of the phone once it is ready.
struct ReadyPhone {
    PhoneCheck check;
    adb::Maker maker = adb::Maker::Other;
    bool confirms_installs = false;
};
// operator_accounts() of the phone as it stands; empty when its accounts cannot be read.
asio::awaitable<std::vector<std::string>> read_operator_accounts(adb::AdbRunner& runner,
                                                                 std::string serial);

// How often a run waiting on a blocked phone checks it again by itself.
inline constexpr auto kPhoneRecheckEvery = std::chrono::seconds(3);

// The run's first step: checks the phone until nothing stands in the way of the setup. While
// something does, `phone-check` {"phase": "blocked", ...} tells what, and the run waits: it
// checks again every kPhoneRecheckEvery and at once when `recheck` is woken
// (recheck_phone_now). A blocked check is sent again when it changed, or when the operator asked
// for it. Ends with `phone-check` {"phase": "ready", "blockers": [], "warnings": [...]} and the
// check that found the phone ready. Abortable at every wait and phone command.
//
// `held`: a refusal the run met after the phone was last found ready (a switch the maker turned
// off again, an install its person refused), which the check itself may not see. It stands first
// among the blockers until the operator asks for the check again (recheck_phone_now) once it has
// been shown, or until the check, having seen blockers of its own, finds none left.
asio::awaitable<ReadyPhone> wait_until_phone_ready(adb::AdbRunner& runner,
                                                   launcher::Launcher& launcher,
                                                   const Events& events, Notify& recheck,
                                                   std::string serial,
                                                   std::optional<CheckItem> held = std::nullopt);

// run_events::phone_check's payload for `check` in `phase`.
nlohmann::ordered_json phone_check_payload(std::string_view phase, const PhoneCheck& check);

}  // namespace tavelle::provision
