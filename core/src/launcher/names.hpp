#pragma once
// The phone's names for the two companion apps, spelled as the phone knows them: packages,
// components, actions, the files they write and the wizard's backup folder. Nothing else in the
// core spells these out.

#include <string>
#include <string_view>

namespace tavelle::launcher {

// The Tavelle launcher: home screen, device owner and keeper of the allowed-app list.
inline constexpr std::string_view kPackage = "com.quendar.launcher";
inline constexpr std::string_view kMainActivity = "com.quendar.launcher/.MainActivity";
inline constexpr std::string_view kExportActivity = "com.quendar.launcher/.ExportActivity";
inline constexpr std::string_view kExportAppsAction = "com.quendar.launcher.EXPORT_APPS";
inline constexpr std::string_view kExportConfigAction = "com.quendar.launcher.EXPORT_CONFIG";
inline constexpr std::string_view kPushConfigAction = "com.quendar.launcher.PUSH_CONFIG";
inline constexpr std::string_view kAdminComponent = "com.quendar.launcher/.OdakDeviceAdmin";
inline constexpr std::string_view kAccessibilityService =
    "com.quendar.launcher/.KioskAccessibilityService";
// Every launcher start with an action carries the shared token under this string extra.
inline constexpr std::string_view kTokenExtra = "auth_token";

// What the launcher writes on request, in its shared-storage files folder (the app list may go to
// its private files/ folder instead).
inline constexpr std::string_view kAppsExportFile = "exported_apps.json";
inline constexpr std::string_view kConfigExportFile = "exported_config.json";
// "/sdcard/Android/data/com.quendar.launcher/files/<file>"
std::string shared_files_path(std::string_view file);

// Never listed as apps for the operator to tick.
inline constexpr std::string_view kUnlistedPackages[] = {
    "com.quendar.launcher", "com.android.systemui", "com.android.vending"};

// The account helper: claims an account whose owner app is gone, then removes it.
inline constexpr std::string_view kHelperPackage = "com.quendar.accountsim";
inline constexpr std::string_view kHelperApkName = "orphan-helper.apk";
inline constexpr std::string_view kHelperReceiver = "com.quendar.accountsim/.ControlReceiver";
inline constexpr std::string_view kHelperClaimAction = "com.quendar.accountsim.CLAIM_AND_REMOVE";

// Where kept apps' APK files are copied on the phone before anything is removed.
inline constexpr std::string_view kBackupRoot = "/data/local/tmp/tavelle_backup";

}  // namespace tavelle::launcher
