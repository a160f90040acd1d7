#pragma once
// Readers of what the phone answers when the finished setup is read back: a secure setting, the
// launcher's permissions in the package dump, the doze whitelist, and the allowed list the
// launcher exported. Pure functions, no phone. A form a reader does not know answers Unknown,
// which never counts as held.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::device_owner {

enum class Readback { Held, NotHeld, Unknown };

std::string_view readback_name(Readback readback);  // "held", "notHeld", "unknown"

// `settings get NAMESPACE KEY` prints the value and a line feed, "null" for a key never set:
//   com.quendar.launcher/.KioskAccessibilityService
// The value, or nullopt when the answer is not one such line (nothing at all, several lines, a
// control character, an exception's text over several lines, a value longer than any setting
// this wizard reads).
std::optional<std::string> setting_value(std::string_view settings_get_output);

// `settings get secure enabled_accessibility_services`: a colon-separated list of components,
//   com.example.reader/.ReaderService:com.quendar.launcher/.KioskAccessibilityService
// Held when one of them is `service` (a component's class may be written in full,
// "pkg/pkg.Cls", or short, "pkg/.Cls"); NotHeld for "null", the empty value or a list without it.
Readback accessibility_service_listed(std::string_view settings_get_output,
                                      std::string_view service);

// `settings get secure accessibility_enabled`: "1" is on; "0" and "null" are off.
Readback accessibility_switched_on(std::string_view settings_get_output);

// `dumpsys package PKG` prints, under "Packages:", one block for the package, with the permissions
// granted at install (and by `pm grant`, for a development permission such as
// WRITE_SECURE_SETTINGS) in its "install permissions:" part:
//   Packages:
//     Package [com.quendar.launcher] (5d1a2b3):
//       userId=10123
//       ...
//       install permissions:
//         android.permission.INTERNET: granted=true
//         android.permission.WRITE_SECURE_SETTINGS: granted=true
//       User 0: ceDataInode=4521 installed=true hidden=false suspended=false ...
// Held when that part says `permission: granted=true` (flags may follow); NotHeld when it says
// granted=false or does not name it, or when the block has no such part; Unknown without exactly
// one block of the package, or when the part names the permission twice.
Readback install_permission_granted(std::string_view dumpsys_package_output,
                                    std::string_view package, std::string_view permission);

// `dumpsys deviceidle whitelist` prints one line per exempt app, "KIND,PACKAGE,APPID", the
// system's first:
//   system-excidle,com.android.providers.downloads,10010
//   system,com.google.android.gms,10087
//   user,com.quendar.launcher,10123
// Held when a "user" or "system" line names `package` ("system-excidle" keeps an app out of
// the power saver but not out of doze); NotHeld when every line has that form and none does;
// Unknown when it does not and some line has another form (a refusal, an error).
Readback doze_whitelisted(std::string_view whitelist_output, std::string_view package);

// The launcher's exported allowed list against the one the setup sent, as sets: the launcher
// keeps the list, not the order it was given in. Unknown when the export could not be read.
Readback allowed_list_matches(const std::optional<std::vector<std::string>>& exported,
                              const std::vector<std::string>& sent);

}  // namespace tavelle::device_owner
