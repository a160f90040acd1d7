#include "adb/refusals.hpp"

#include <fmt/format.h>

#include <cctype>

#include "lib/core_texts.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {
namespace {

// A refusal is one short line; a longer one is no line the phone wrote for a refusal.
constexpr std::size_t kMaxLine = 4096;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The package manager's failure code of an install line:
//   Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]
//   adb: failed to install launcher.apk: Failure [INSTALL_FAILED_VERIFICATION_FAILURE]
// (the second as adb prints it; the file name is the wizard's own). Empty for any other line.
std::string_view install_failure_code(std::string_view line) {
    constexpr std::string_view kFailure = "Failure [";
    constexpr std::string_view kAdbFailed = "adb: failed to install ";
    std::size_t at = std::string_view::npos;
    if (starts_with(line, kFailure)) {
        at = 0;
    } else if (starts_with(line, kAdbFailed)) {
        at = line.find(": Failure [", kAdbFailed.size());
        if (at != std::string_view::npos) at += 2;
    }
    if (at == std::string_view::npos) return {};
    std::string_view rest = line.substr(at + kFailure.size());
    const std::size_t end = rest.find_first_of(":]");
    return end == std::string_view::npos ? std::string_view{} : rest.substr(0, end);
}

std::optional<Refusal> read_install(std::string_view line) {
    if (line == "Success") return std::nullopt;
    const std::string_view code = install_failure_code(line);
    // Xiaomi's "Install via USB" off (or its question refused); Play Protect's "Verify apps over
    // USB" and HyperOS without "Install via USB" ("…: Install not allowed for file:///…");
    // vivo's "INSTALL_FAILED_ABORTED: User rejected permissions".
    if (code == "INSTALL_FAILED_USER_RESTRICTED" || code == "INSTALL_FAILED_VERIFICATION_FAILURE") {
        return Refusal::InstallBlocked;
    }
    if (code == "INSTALL_FAILED_ABORTED" && contains(line, "User rejected permissions")) {
        return Refusal::InstallBlocked;
    }
    return std::nullopt;
}

// The message of an exception line:
//   java.lang.SecurityException: Permission denial: writing to settings requires:…
//   Security exception: adb clearing user data is forbidden.
// (the second as Android 8's pm prints it); nullopt for a line that is no such exception.
std::optional<std::string_view> exception_message(std::string_view line,
                                                  std::string_view exception) {
    if (starts_with(line, exception) && starts_with(line.substr(exception.size()), ": ")) {
        return line.substr(exception.size() + 2);
    }
    return std::nullopt;
}

constexpr std::string_view kSecurity = "java.lang.SecurityException";
constexpr std::string_view kIllegalState = "java.lang.IllegalStateException";

// "PID 14124 does not have permission android.permission.CLEAR_APP_USER_DATA to clear data of
// package com.whatsapp" (Xiaomi).
bool is_clear_permission_denial(std::string_view message) {
    constexpr std::string_view kPid = "PID ";
    if (!starts_with(message, kPid)) return false;
    std::size_t digits = 0;
    while (kPid.size() + digits < message.size() &&
           std::isdigit(static_cast<unsigned char>(message[kPid.size() + digits]))) {
        ++digits;
    }
    return digits > 0 &&
           starts_with(message.substr(kPid.size() + digits),
                       " does not have permission android.permission.CLEAR_APP_USER_DATA");
}

// "Unexpected @ProvisioningPreCondition: 99": a code of the maker's own, no switch lifts it.
bool is_maker_precondition(std::string_view message) {
    constexpr std::string_view kPrecondition = "Unexpected @ProvisioningPreCondition: ";
    if (!starts_with(message, kPrecondition)) return false;
    const std::string_view code = message.substr(kPrecondition.size());
    if (code.empty()) return false;
    for (char c : code) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The shell lacks the right to make admins: Xiaomi without "USB debugging (Security settings)".
// Android 12 on ask setActiveAdmin, older ones the permission.
bool is_admin_denial(std::string_view message) {
    return starts_with(message, "Calling identity is not authorized") ||
           starts_with(message,
                       "Neither user 2000 nor current process has "
                       "android.permission.MANAGE_DEVICE_ADMINS");
}

std::optional<Refusal> read_line(RefusedCommand command, std::string_view line) {
    if (command == RefusedCommand::Install) return read_install(line);
    const auto security = exception_message(line, kSecurity);
    switch (command) {
        case RefusedCommand::Setting:
            if (security && starts_with(*security,
                                        "Permission denial: writing to settings "
                                        "requires")) {
                return Refusal::ShellPermissionsBlocked;
            }
            break;
        case RefusedCommand::Grant:
            if (security) {
                std::string_view message = *security;
                if (starts_with(message, "grantRuntimePermission: ")) {
                    message.remove_prefix(std::string_view("grantRuntimePermission: ").size());
                }
                if (starts_with(message,
                                "Neither user 2000 nor current process has "
                                "android.permission.GRANT_RUNTIME_PERMISSIONS")) {
                    return Refusal::ShellPermissionsBlocked;
                }
            }
            break;
        case RefusedCommand::Clear: {
            // OPPO, realme, OnePlus; the older pm wrote "Security exception".
            const auto old = exception_message(line, "Security exception");
            for (const auto& message : {security, old}) {
                if (!message) continue;
                if (starts_with(*message, "adb clearing user data is forbidden") ||
                    is_clear_permission_denial(*message)) {
                    return Refusal::ClearBlocked;
                }
            }
            break;
        }
        case RefusedCommand::DeviceOwner: {
            if (security && is_admin_denial(*security)) return Refusal::ShellPermissionsBlocked;
            const auto state = exception_message(line, kIllegalState);
            if (!state) break;
            const std::string_view message = *state;
            if (is_maker_precondition(message)) return Refusal::MakerRefusesOwner;
            if (starts_with(message,
                            "Not allowed to set the device owner because there are "
                            "already several users on the device")) {
                return Refusal::ExtraUsers;
            }
            if (starts_with(message, "Trying to set the device owner")) {
                // "… (NEW), but device owner (OLD) is already set." and the older "…, but
                // device owner is already set."; "… but the user already has a profile owner".
                if (contains(message, "already has a profile owner")) {
                    return Refusal::ProfileOwner;
                }
                if (contains(message, "device owner") && contains(message, "is already set")) {
                    return Refusal::OtherOwner;
                }
            }
            break;
        }
        case RefusedCommand::Install:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Refusal> read_refusal(RefusedCommand command, std::string_view output) {
    const auto lines = split_lines(output);
    if (command == RefusedCommand::Install) {
        // A "Success" line is the package manager's last word: the install went through.
        for (std::string_view line : lines) {
            if (trim_ascii(line) == "Success") return std::nullopt;
        }
    }
    for (std::string_view line : lines) {
        if (line.size() > kMaxLine) continue;
        if (const auto refusal = read_line(command, trim_ascii(line))) return refusal;
    }
    return std::nullopt;
}

Refusal install_refusal_on(Maker maker, std::string_view adbinstall_property) {
    return maker == Maker::Xiaomi && trim_ascii(adbinstall_property) == "1"
               ? Refusal::InstallConfirmOnPhone
               : Refusal::InstallBlocked;
}

std::string_view refusal_code_name(Refusal refusal) {
    switch (refusal) {
        case Refusal::InstallBlocked:
            return "installBlocked";
        case Refusal::ShellPermissionsBlocked:
            return "shellPermissionsBlocked";
        case Refusal::ExtraUsers:
            return "extraUsers";
        case Refusal::OtherOwner:
            return "otherOwner";
        case Refusal::ProfileOwner:
            return "profileOwner";
        case Refusal::MakerMayRefuseOwner:
            return "makerMayRefuseOwner";
        case Refusal::InstallConfirmOnPhone:
            return "installConfirmOnPhone";
        case Refusal::ClearBlocked:
            return "clearBlocked";
        case Refusal::MakerRefusesOwner:
            return "makerRefusesOwner";
    }
    return "unknown";
}

std::string refusal_sentence(Refusal refusal, Maker maker) {
    const bool xiaomi = maker == Maker::Xiaomi;
    const bool oplus = maker == Maker::Oplus;
    switch (refusal) {
        case Refusal::InstallBlocked:
            if (xiaomi) return std::string(texts::kCheckInstallXiaomi);
            if (maker == Maker::Samsung) return std::string(texts::kCheckInstallSamsung);
            return std::string(texts::kCheckInstallRefused);
        case Refusal::ShellPermissionsBlocked:
        case Refusal::ClearBlocked:
            // One switch lets the computer change settings, grant permissions and clear app data.
            return std::string(settings_switch_sentence(maker));
        case Refusal::ExtraUsers:
            // The phone names no user here: the check's steps for what the maker's phones have.
            if (maker == Maker::Samsung) {
                return fmt::format(fmt::runtime(texts::kRefusalUsersSamsung),
                                   texts::kRemoveSecureFolder, texts::kRemoveDualMessenger);
            }
            if (xiaomi) {
                return fmt::format(fmt::runtime(texts::kRefusalUsersXiaomi),
                                   texts::kRemoveSecondSpace, texts::kRemoveDualApps);
            }
            if (oplus) {
                return fmt::format(fmt::runtime(texts::kRefusalUsersOplus), texts::kRemoveAppClone);
            }
            return fmt::format(fmt::runtime(texts::kRefusalUsers), texts::kRemoveOtherUser);
        case Refusal::OtherOwner:
            return std::string(texts::kRefusalOtherOwner);
        case Refusal::ProfileOwner:
            return std::string(texts::kRefusalProfileOwner);
        case Refusal::MakerMayRefuseOwner:
            return std::string(texts::kCheckColorOsOwner);
        case Refusal::InstallConfirmOnPhone:
            return std::string(texts::kRefusalInstallConfirm);
        case Refusal::MakerRefusesOwner:
            return std::string(texts::kRefusalMakerRefusesOwner);
    }
    return std::string(texts::kCheckInstallRefused);
}

std::string_view settings_switch_sentence(Maker maker) {
    if (maker == Maker::Xiaomi) return texts::kCheckSettingsXiaomi;
    if (maker == Maker::Oplus) return texts::kCheckSettingsOplus;
    return texts::kCheckSettingsRefused;
}

std::string_view install_confirm_waiting_sentence() {
    return texts::kTapInstallOnPhone;
}

}  // namespace tavelle::adb
