#include "provision/phone_check_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "accounts/catalogue.hpp"
#include "adb/refusals.hpp"
#include "launcher/names.hpp"
#include "lib/core_texts.hpp"
#include "lib/run_events.hpp"
#include "lib/text.hpp"

namespace tavelle::provision {

namespace {

using adb::Maker;

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return contains(text, n); });
}

// What the phone called a user, an app or itself, as one line of a message: control characters
// and the bidirectional controls as visible escapes (a name cannot break the line or reorder the
// sentence around it), at most kShownName bytes.
constexpr std::size_t kShownName = 120;
std::string shown(std::string_view phone_text) {
    auto text = terminal_text(phone_text);
    if (text.size() <= kShownName) return text;
    std::size_t cut = kShownName;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

CheckItem item(std::string_view code, std::string_view message) {
    return {std::string(code), std::string(message)};
}
CheckItem item(std::string_view code, std::string_view pattern, std::string_view phone_text) {
    return {std::string(code), fmt::format(fmt::runtime(pattern), shown(phone_text))};
}

// The answers of an install the phone refused from the computer (lower case, as the launcher's
// install keeps them):
//   Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]       Xiaomi, Samsung
//   Failure [INSTALL_FAILED_VERIFICATION_FAILURE: Install not allowed for …]  HyperOS, Play Protect
//   Failure [INSTALL_FAILED_ABORTED: User rejected permissions]               vivo
//   java.lang.SecurityException: User restriction prevents installing
bool is_user_restricted(std::string_view refusal) {
    return contains_any(refusal, {"install_failed_user_restricted", "install canceled by user",
                                  "user restriction prevents installing"});
}
bool is_verification(std::string_view refusal) {
    return contains_any(refusal, {"install_failed_verification_failure", "install_failed_aborted"});
}

// One UI 6 and later have Auto Blocker: "60100" is One UI 6.1.
bool has_auto_blocker(const RomProps& props) {
    auto version = props.get("ro.build.version.oneui");
    if (version.size() < 5 || !std::all_of(version.begin(), version.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return version.size() > 5 || version >= "60000";
}

void install_blockers(const PhoneFacts& facts, Maker maker, std::vector<CheckItem>& out) {
    const auto& launcher = facts.launcher;
    const auto& refusal = launcher.refusal;
    const bool refused = !refusal.empty() && (is_user_restricted(refusal) || is_verification(refusal));
    // MIUI and HyperOS show "Install via USB" in a property: "1" while it is on. A launcher that
    // was installed just now proves installs go through whatever the property says.
    const bool xiaomi_switch_off = maker == Maker::Xiaomi &&
                                   facts.props.get("persist.security.adbinstall") != "1" &&
                                   !launcher.installed_now;
    if (maker == Maker::Xiaomi && (refused || xiaomi_switch_off)) {
        out.push_back(item(check_code::kInstallBlocked, texts::kCheckInstallXiaomi));
        return;
    }
    if (refusal.empty()) return;
    if (is_verification(refusal)) {
        out.push_back(item(check_code::kInstallBlocked, texts::kCheckInstallVerify));
    } else if (maker == Maker::Samsung && has_auto_blocker(facts.props) &&
               (is_user_restricted(refusal) ||
                !contains_any(refusal, {"insufficient_storage", "update_incompatible",
                                        "version_downgrade", "already_exists"}))) {
        // Auto Blocker prints nothing adb can read: a refused install on One UI 6 or later is
        // taken for it.
        out.push_back(item(check_code::kInstallBlocked, texts::kCheckInstallSamsung));
    } else if (is_user_restricted(refusal)) {
        out.push_back(item(check_code::kInstallBlocked, texts::kCheckInstallRefused));
    }
}

void settings_blockers(const PhoneFacts& facts, Maker maker, std::vector<CheckItem>& out) {
    if (facts.settings == SettingsAnswer::Accepted) return;
    out.push_back(item(check_code::kShellPermissionsBlocked, adb::settings_switch_sentence(maker)));
}

// The sentence for a user other than the owner, by the name the phone gives it and its maker:
//   UserInfo{150:Secure Folder:10061030}   Samsung
//   UserInfo{95:DUAL_APP:20001010}         Samsung Dual Messenger
//   UserInfo{999:XSpace:801010}            Xiaomi Dual apps
//   UserInfo{999:MultiApp:4001010}         ColorOS, realme App Clone (also 998)
//   UserInfo{11:Arbeitsprofil:1030}        a work profile
// (the sentence, with the steps that remove it where they are a text of their own).
struct UserSentence {
    std::string_view pattern;
    std::string_view removal;
};
UserSentence user_message(const accounts::UserLine& user, Maker maker) {
    const auto name = to_lower_ascii(user.name);
    if (contains_any(name, {"secure folder", "güvenli klasör"}) ||
        (maker == Maker::Samsung && user.id >= 150 && user.id <= 160)) {
        return {texts::kCheckSecureFolder, texts::kRemoveSecureFolder};
    }
    if (contains_any(name, {"dual_app", "dual messenger"}) ||
        (maker == Maker::Samsung && user.id == 95)) {
        return {texts::kCheckDualMessenger, texts::kRemoveDualMessenger};
    }
    if (contains(name, "xspace") || (maker == Maker::Xiaomi && user.id == 999)) {
        return {texts::kCheckDualApps, texts::kRemoveDualApps};
    }
    if (contains_any(name, {"second space", "ikinci alan"})) {
        return {texts::kCheckSecondSpace, texts::kRemoveSecondSpace};
    }
    if (contains_any(name, {"multi-app", "multiapp", "clone", "klon"}) ||
        (maker == Maker::Oplus && (user.id == 998 || user.id == 999))) {
        return {texts::kCheckAppClone, texts::kRemoveAppClone};
    }
    if (contains_any(name, {"private", "özel alan"})) return {texts::kCheckPrivateSpace, {}};
    if (contains_any(name, {"work", "iş profili", "arbeitsprofil"})) {
        return {texts::kCheckWorkProfile, {}};
    }
    return {texts::kCheckOtherUser, texts::kRemoveOtherUser};
}

CheckItem user_item(const accounts::UserLine& user, Maker maker) {
    const auto [pattern, removal] = user_message(user, maker);
    if (removal.empty()) return item(check_code::kExtraUsers, pattern, user.name);
    return {std::string(check_code::kExtraUsers),
            fmt::format(fmt::runtime(pattern), shown(user.name), removal)};
}

void user_blockers(const PhoneFacts& facts, Maker maker, std::vector<CheckItem>& out) {
    if (!facts.users) {
        out.push_back(item(check_code::kExtraUsers, texts::kCheckUsersUnreadable, facts.users_text));
        return;
    }
    for (const auto& user : *facts.users) {
        if (user.id == 0) continue;
        if (user.id < 0) {
            out.push_back(item(check_code::kExtraUsers, texts::kCheckUsersUnreadable, user.name));
        } else {
            out.push_back(user_item(user, maker));
        }
    }
}

// "pkg/.Receiver" names the launcher when its package is ours.
bool is_launcher_admin(std::string_view component) {
    return component.substr(0, component.find('/')) == launcher::kPackage;
}

void owner_blockers(const PhoneFacts& facts, std::vector<CheckItem>& out) {
    // A phone that cannot list its owners is the activation's to judge (it reads them its own
    // way, and names another owner when it finds one).
    if (!facts.owners) return;
    const auto& owners = *facts.owners;
    if (!owners.device_owner.empty() && !is_launcher_admin(owners.device_owner)) {
        out.push_back(item(check_code::kOtherOwner, texts::kCheckOtherOwner, owners.device_owner));
    }
    for (const auto& admin : owners.profile_owners) {
        if (is_launcher_admin(admin)) continue;
        out.push_back(item(check_code::kProfileOwner, texts::kCheckProfileOwner, admin));
    }
}

void launcher_blockers(const PhoneFacts& facts, std::vector<CheckItem>& out, bool install_named) {
    const auto& launcher = facts.launcher;
    if (launcher.installed) return;
    if (!launcher.apk_beside) {
        out.push_back(item(check_code::kLauncherUnavailable, texts::kCheckNoLauncher));
        return;
    }
    // An install the phone refused is already named with its switch.
    if (install_named) return;
    out.push_back(item(check_code::kLauncherUnavailable, texts::kCheckLauncherNotInstalled,
                       launcher.refusal.empty() ? std::string_view("—") : trim(launcher.refusal)));
}

}  // namespace

std::string_view RomProps::get(std::string_view name) const {
    for (std::size_t i = 0; i < kRomProperties.size(); ++i) {
        if (kRomProperties[i] == name) return values[i];
    }
    return {};
}

// `getprop ro.miui.ui.version.name; getprop ro.mi.os.version.name; ...` prints one value a line,
// an empty line for a property the phone does not have:
//   V14
//
//   1
std::optional<RomProps> read_rom_props(std::string_view answer) {
    std::string text = is_valid_utf8(answer) ? std::string(answer) : utf8_lossy(answer);
    auto lines = split_lines(text);
    // The last value's line ends with '\n' like the others.
    if (lines.size() != kRomProperties.size() + 1 || !lines.back().empty()) return std::nullopt;
    RomProps props;
    for (std::size_t i = 0; i < kRomProperties.size(); ++i) {
        auto value = trim(lines[i]);
        // adb's own words in place of the answer: the line did not run on the phone.
        if (value.starts_with("error:")) return std::nullopt;
        props.values[i] = std::string(value);
    }
    return props;
}

adb::Maker maker_of(const RomProps& props) {
    std::map<std::string, std::string, std::less<>> named;
    for (std::size_t i = 0; i < kRomProperties.size(); ++i) {
        named.emplace(std::string(kRomProperties[i]), props.values[i]);
    }
    return adb::maker_from_properties(named);
}

SettingsAnswer read_settings_answer(std::string_view answer) {
    auto text = to_lower_ascii(answer);
    if (contains_any(text, {"securityexception", "permission denial", "write_secure_settings"})) {
        return SettingsAnswer::Refused;
    }
    // `settings put` prints nothing; `settings delete` "Deleted 0 rows" (or 1).
    auto said = trim(text);
    if (said.empty() || said == "deleted 0 rows" || said == "deleted 1 rows") {
        return SettingsAnswer::Accepted;
    }
    return SettingsAnswer::Unknown;
}

std::optional<Owners> owners_from(const adb::PhoneOwners& read) {
    if (!read.known) return std::nullopt;
    Owners owners;
    if (read.device_owner) owners.device_owner = read.device_owner->component;
    for (const auto& po : read.profile_owners) {
        if (po.user == 0) owners.profile_owners.push_back(po.component);
    }
    return owners;
}

std::optional<Owners> read_owner_list(std::string_view answer) {
    return owners_from(adb::read_list_owners(answer));
}

PhoneCheck assess(const PhoneFacts& facts) {
    PhoneCheck check;
    check.will_clear = facts.will_clear;
    if (!facts.answered) {
        check.blockers.push_back(item(check_code::kPhoneNotAnswering, texts::kCheckNoAnswer));
        return check;
    }
    const auto maker = maker_of(facts.props);
    install_blockers(facts, maker, check.blockers);
    const bool install_named = !check.blockers.empty();
    settings_blockers(facts, maker, check.blockers);
    user_blockers(facts, maker, check.blockers);
    owner_blockers(facts, check.blockers);
    launcher_blockers(facts, check.blockers, install_named);

    if (maker == Maker::Oplus) {
        check.warnings.push_back(item(check_code::kMakerMayRefuseOwner, texts::kCheckColorOsOwner));
    }
    if (maker == Maker::Xiaomi) {
        check.warnings.push_back(
            item(check_code::kInstallConfirmOnPhone, texts::kCheckXiaomiConfirm));
    }
    return check;
}

nlohmann::ordered_json items_json(const std::vector<CheckItem>& items) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& i : items) {
        nlohmann::ordered_json one;
        one[run_events::phone_check::kCode] = i.code;
        one[run_events::phone_check::kMessage] = i.message;
        out.push_back(std::move(one));
    }
    return out;
}

std::optional<std::vector<ClearedApp>> apps_to_clear(const accounts::AccountDump& dump,
                                                     const std::set<std::string>& installed,
                                                     const std::set<std::string>& system_image) {
    if (dump.bent || dump.unfinished) return std::nullopt;
    std::vector<ClearedApp> apps;
    for (const auto& account : dump.accounts) {
        const auto kind = accounts::classify_account(account, dump.authenticators, system_image);
        if (kind.operator_only || !installed.contains(kind.owner)) continue;
        if (std::ranges::any_of(apps, [&](const ClearedApp& a) { return a.pkg == kind.owner; }))
            continue;
        const auto& names = accounts::known_app_names();
        const auto known = names.find(kind.owner);
        apps.push_back({kind.owner,
                        known != names.end() ? std::string(known->second) : kind.owner});
    }
    return apps;
}

std::vector<std::string> operator_accounts(const accounts::AccountDump& dump,
                                           const std::set<std::string>& system_image) {
    std::vector<std::string> labels;
    if (dump.bent || dump.unfinished) return labels;
    for (const auto& account : dump.accounts) {
        if (!accounts::classify_account(account, dump.authenticators, system_image).operator_only)
            continue;
        auto label = accounts::account_row(account, dump.authenticators).label;
        if (std::ranges::find(labels, label) == labels.end()) labels.push_back(std::move(label));
    }
    return labels;
}

nlohmann::ordered_json check_json(const PhoneCheck& check) {
    nlohmann::ordered_json out;
    out["ready"] = check.ready();
    out[run_events::phone_check::kBlockers] = items_json(check.blockers);
    out[run_events::phone_check::kWarnings] = items_json(check.warnings);
    if (check.will_clear) {
        auto& apps = out["willClear"] = nlohmann::ordered_json::array();
        for (const auto& app : *check.will_clear)
            apps.push_back({{"pkg", app.pkg}, {"name", app.name}});
    } else {
        out["willClear"] = nullptr;
    }
    return out;
}

}  // namespace tavelle::provision
