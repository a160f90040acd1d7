#pragma once
// Who owns the phone: its device owner and the profile owners of its users, read from what
// Android prints. Android 12 and later answer `dpm list-owners`; on 8 to 11 `dpm` is the old tool
// that knows no `list-owners` (it prints its usage and "Error: unknown command 'list-owners'"),
// and the owners are read from `dumpsys device_policy`, whose owner blocks every version from 8
// prints. A text the readers do not know reads as unknown, never as an owner.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/runner.hpp"

namespace tavelle::adb {

struct PhoneOwner {
    // "com.quendar.launcher"
    std::string package;
    // The admin in Android's short form: "com.quendar.launcher/.OdakDeviceAdmin".
    std::string component;
    // The user it owns (a device owner's is 0).
    int user = 0;

    bool operator==(const PhoneOwner&) const = default;
};

struct PhoneOwners {
    // False when the answer could not be read: nothing below is then known.
    bool known = false;
    std::optional<PhoneOwner> device_owner;
    // In the order the phone printed them.
    std::vector<PhoneOwner> profile_owners;

    // The phone's answer was read and names `package` as device owner of user 0.
    bool device_owner_is(std::string_view package) const;
    // The phone's answer was read and names a device owner other than `package`, or a profile
    // owner of user 0 (which Android lets no device owner join).
    bool managed_by_other_than(std::string_view package) const;

    bool operator==(const PhoneOwners&) const = default;
};

// `dpm list-owners` (Android 12 on):
//   no owners
// or
//   2 owners:
//   User  0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner,Affiliated
//   User 10: admin=com.example.mdm/.Admin,ProfileOwner,ManagedProfileOwner(parentUserId=0)
// The count must match the lines, each role must be one Android prints, and at most one line may
// be a device owner; anything else is unknown.
PhoneOwners read_list_owners(std::string_view output);

// `dumpsys device_policy` (every version from 8):
//   Current Device Policy Manager state:
//     Device Owner:
//       admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}
//       name=
//       package=com.quendar.launcher
//       User ID: 0
//
//     Profile Owner (User 10):
//       admin=ComponentInfo{com.example.mdm/com.example.mdm.Admin}
//       name=
//       package=com.example.mdm
//
//     Enabled Device Admins (User 0, provisioningState: 3):
//   ...
// (Android prints a blank after each owner heading's colon.) Known only when the heading and the
// owner-0 admins line after the owner blocks are there (a dump cut before them is unknown), each
// block has its admin, its package (the admin's) and, for the device owner, its user exactly
// once, and no block or user appears twice.
PhoneOwners read_device_policy_dump(std::string_view output);

// `dpm list-owners`, and where its answer is unknown `dumpsys device_policy`.
asio::awaitable<PhoneOwners> read_phone_owners(AdbRunner& runner, std::string serial);

}  // namespace tavelle::adb
