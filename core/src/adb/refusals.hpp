#pragma once
// Naming what a phone answers when it refuses a command from the computer, in the words for the
// phone's maker (adb/maker.hpp). Makers' phones refuse some of the setup's commands until their
// person turns a switch, each with a text of its own (captured from real phones and AOSP's sources):
//   adb install (Xiaomi "Install via USB" off, or its install question refused):
//     Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]
//   settings put secure … (Xiaomi's security switch off, OPPO's permission monitoring on):
//     java.lang.SecurityException: Permission denial: writing to settings
//     requires:android.permission.WRITE_SECURE_SETTINGS                   (one line)
//   pm grant … (the same switches):
//     java.lang.SecurityException: grantRuntimePermission: Neither user 2000 nor current
//     process has android.permission.GRANT_RUNTIME_PERMISSIONS.           (one line)
//   pm clear … (OPPO, realme, OnePlus):
//     java.lang.SecurityException: adb clearing user data is forbidden.
//   dpm set-device-owner … (ColorOS):
//     Exception occurred while executing 'set-device-owner':
//     java.lang.IllegalStateException: Unexpected @ProvisioningPreCondition: 99
// read_refusal names the refusal in one command's answer; refusal_sentence says, in the maker's
// own menu words, what the person at the phone must do. Pure: no phone command here; the callers
// that send the commands (the launcher's install, the clearance, the restore, the device owner
// and its settings) read their own answers with it.
//
// A text is a refusal only where the phone prints one: a line of its own that starts with
// "Failure [CODE" (after adb's "adb: failed to install FILE: ") or with the exception's name, so
// that the same words inside an app's label, a path or another line name nothing. An install
// answer that has a "Success" line names nothing either. Accounts on the phone (dpm's "already
// some accounts") are the clearance's matter and name nothing here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/maker.hpp"

namespace tavelle::adb {

// The command whose answer is read.
enum class RefusedCommand {
    Install,      // adb install, pm install, pm install-commit
    Setting,      // settings put|delete secure|global|system
    Grant,        // pm grant
    Clear,        // pm clear
    DeviceOwner,  // dpm set-device-owner
};

// What stands in the way. Each has a wire name (refusal_code_name): the first six are the phone
// check's blocker codes, then its two warnings, then what only a run meets.
enum class Refusal {
    InstallBlocked,           // "installBlocked": installs from the computer refused
    ShellPermissionsBlocked,  // "shellPermissionsBlocked": settings and permissions refused
    ExtraUsers,               // "extraUsers": another user or profile on the phone
    OtherOwner,               // "otherOwner": another app is device owner
    ProfileOwner,             // "profileOwner": user 0 has a profile owner (Family Link)
    MakerMayRefuseOwner,      // "makerMayRefuseOwner": ColorOS-family phones (a warning)
    InstallConfirmOnPhone,    // "installConfirmOnPhone": Xiaomi asks about each install (a
                              // warning; as a refusal, its person answered "No" or nothing)
    ClearBlocked,             // "clearBlocked": pm clear refused by the maker's switch
    MakerRefusesOwner,        // "makerRefusesOwner": the maker refuses the device owner itself
                              // (no switch lifts it: Unexpected @ProvisioningPreCondition: N)
};

// The refusal in `output` (what adb printed, standard output and error together) of `command`;
// nullopt when it names none: a success, another failure, or a form not known.
std::optional<Refusal> read_refusal(RefusedCommand command, std::string_view output);

// What an install's InstallBlocked means on this phone: on Xiaomi with "Install via USB" already
// on (`persist.security.adbinstall` is "1") its person was asked and did not tap "Install"
// (InstallConfirmOnPhone); otherwise InstallBlocked.
Refusal install_refusal_on(Maker maker, std::string_view adbinstall_property);

// "installBlocked", "shellPermissionsBlocked", …: the code as the page and the record know it.
std::string_view refusal_code_name(Refusal refusal);

// The operator's sentence for `refusal` on a phone of `maker` (a core text, or one made of core
// texts): what to switch, in the maker's menu words as the phone check says them; the generic
// wording for a maker without its own.
std::string refusal_sentence(Refusal refusal, Maker maker);

// What to switch on a phone of `maker` so that the computer may change settings, grant
// permissions and clear app data: the phone check's sentence, which a refusal of any of them and
// the read-back's advice say too.
std::string_view settings_switch_sentence(Maker maker);

// Shown while an install waits for the phone's confirmation: "Telefonda 'Yükle'ye dokun".
std::string_view install_confirm_waiting_sentence();

}  // namespace tavelle::adb
