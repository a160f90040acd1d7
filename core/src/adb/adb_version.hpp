#pragma once
// What the adb on this computer can do. `adb pair` and `adb mdns` came with platform tools 30;
// Debian 12's adb (29.0.6) has neither, so wireless pairing needs a newer adb beside the wizard.

#include <string_view>

#include "lib/core_texts.hpp"

namespace tavelle::adb {

enum class PairingSupport { Unknown, Supported, TooOld };

// Read from `adb version`, for example Debian's
//   Android Debug Bridge version 1.0.41
//   Version 29.0.6-debian
//   Installed as /usr/lib/android-sdk/platform-tools/adb
// or Google's "Version 35.0.2-12147458": the platform-tools release decides (30 or newer pairs).
// Tools older than 28 print no "Version" line, only a protocol version below 1.0.41. Anything
// else is Unknown, and the pairing itself will tell.
PairingSupport pairing_support_from_version(std::string_view version_output);

// An adb without the command answers, on standard error with exit status 1:
//   adb: unknown command pair
bool is_unknown_command(std::string_view output, std::string_view command);

// What the operator reads when this computer's adb cannot pair.
inline constexpr std::string_view kAdbTooOldToPair = texts::kAdbTooOldToPair;

}  // namespace tavelle::adb
