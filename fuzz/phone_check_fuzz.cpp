// libFuzzer target for the phone check's readers: arbitrary bytes as `pm list users`, as
// `dpm list-owners`, as the ROM properties' one-a-line answer and as a `settings put` answer, and
// the check made of them. Besides the sanitizers' checks it traps when a result breaks what the
// check relies on: the users reader never reads fewer users than the reader of their ids finds
// (a user other than the owner there is one here too), keeps its caps and valid UTF-8; the owner
// reader names owners only from a list it read whole; a check's messages are single lines of
// valid UTF-8 of bounded length, and a phone whose users are unreadable or include another one
// is never ready. The same bytes as `dumpsys account`: what the clearance would clear names only
// installed packages, once each, and nothing of a dump that cannot be read; the accounts to sign
// in to again are each named once.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "accounts/scan_parse.hpp"
#include "fuzz_check.hpp"
#include "lib/text.hpp"
#include "provision/phone_check_rules.hpp"

namespace {

using namespace tavelle;
using fuzz::check;

void check_users(std::string_view input) {
    auto users = accounts::parse_users(input);
    auto ids = accounts::parse_user_list(input);
    if (ids) {
        bool other = false;
        for (int id : *ids) other = other || id != 0;
        if (other) {
            check(users.has_value());
            bool seen = false;
            for (const auto& user : *users) seen = seen || user.id != 0;
            check(seen);
        }
    }
    if (!users) return;
    check(!users->empty() && users->size() <= accounts::kMaxUserLines);
    int owners = 0;
    for (const auto& user : *users) {
        check(user.id >= -1);
        check(user.name.size() <= accounts::kMaxUserText);
        check(is_valid_utf8(user.name));
        if (user.id == 0) ++owners;
    }
    check(owners <= 1);

    // The check made of these users: never ready with another user or an unreadable line.
    provision::PhoneFacts facts;
    facts.launcher.installed = true;
    facts.settings = provision::SettingsAnswer::Accepted;
    facts.users = users;
    facts.owners = provision::read_owner_list(input);
    auto made = provision::assess(facts);
    bool extra = false;
    for (const auto& user : *users) extra = extra || user.id != 0;
    if (extra) check(!made.ready());
    for (const auto* items : {&made.blockers, &made.warnings}) {
        for (const auto& item : *items) {
            check(is_valid_utf8(item.message));
            check(item.message.find('\n') == std::string::npos);
            check(item.message.size() < 2048);
        }
    }
}

void check_owners(std::string_view input) {
    auto owners = provision::read_owner_list(input);
    if (!owners) return;
    check(input.find("owner") != std::string_view::npos);
    for (const auto& admin : owners->profile_owners) check(!admin.empty());
    if (!owners->device_owner.empty()) check(input.find(",DeviceOwner") != std::string_view::npos);
}

}  // namespace

void check_clearance(std::string_view input) {
    const auto dump = accounts::read_account_dump(input, {0, 10});
    const std::set<std::string> installed{"com.whatsapp", "com.example.chat", "org.example.notes"};
    const auto apps = provision::apps_to_clear(dump, installed, {"com.android.systemui"});
    check(apps.has_value() == !(dump.bent || dump.unfinished));
    if (apps) {
        std::set<std::string> seen;
        for (const auto& app : *apps) {
            check(installed.contains(app.pkg));
            check(seen.insert(app.pkg).second);
            check(!app.name.empty());
        }
    }
    const auto labels = provision::operator_accounts(dump, {});
    check(std::set<std::string>(labels.begin(), labels.end()).size() == labels.size());
    if (dump.bent || dump.unfinished) check(labels.empty());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::text_of(data, size);
    check_users(input);
    check_owners(input);
    if (auto props = provision::read_rom_props(input)) {
        for (const auto& value : props->values) check(value.find('\n') == std::string::npos);
        (void)provision::maker_of(*props);
    }
    (void)provision::read_settings_answer(input);
    check_clearance(input);
    return 0;
}
