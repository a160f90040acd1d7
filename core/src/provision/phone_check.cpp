#include "provision/phone_check.hpp"

#include <algorithm>
#include <map>

#include "accounts/scan.hpp"
#include "adb/owners.hpp"
#include "adb/properties.hpp"
#include "adb/quote.hpp"
#include "lib/run_events.hpp"
#include "lib/run_log.hpp"
#include "lib/text.hpp"
#include "runtime/wait.hpp"

namespace tavelle::provision {

using adb::argv;

namespace {

// adb's own words instead of the phone's answer: the phone is gone, offline or not allowed.
//   error: device 'R58M40ABCDE' not found
//   error: device offline
bool is_adb_error(const adb::AdbResult& answer) {
    return !answer || trim(*answer).starts_with("error:");
}

// One shell line for all the properties, `getprop A; getprop B; ...`; when a value holds a line
// break (the lines no longer match the names) each is read alone, where such a value reads as
// none.
asio::awaitable<RomProps> read_props(adb::AdbRunner& runner, const std::string& serial) {
    std::string line;
    for (auto name : kRomProperties) {
        if (!line.empty()) line += "; ";
        line += "getprop " + adb::shell_quote(name);
    }
    auto answer = co_await runner.adb_shell(serial, line, 15);
    if (answer) {
        auto props = read_rom_props(*answer);
        if (props) co_return *props;
    }
    RomProps props;
    for (std::size_t i = 0; i < kRomProperties.size(); ++i) {
        props.values[i] = co_await adb::read_property(runner, serial, std::string(kRomProperties[i]));
    }
    co_return props;
}

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `settings get secure accessibility_enabled` prints "0", "1", or "null" where the phone has no
// such setting; the same value goes back (`settings put` prints nothing when the phone takes
// it). Any other answer is not written back: nothing is proven then.
asio::awaitable<SettingsAnswer> probe_settings(adb::AdbRunner& runner, const std::string& serial) {
    auto read = co_await runner.adb_device(
        serial, argv("shell", "settings", "get", "secure", kProbeSetting), 15);
    if (!read) co_return SettingsAnswer::Unknown;
    auto value = trim(*read);
    adb::AdbResult written;
    if (is_digits(value)) {
        written = co_await runner.adb_device(
            serial,
            argv("shell", "settings", "put", "secure", kProbeSetting, adb::shell_quote(value)),
            15);
    } else if (value == "null") {
        written = co_await runner.adb_device(
            serial, argv("shell", "settings", "delete", "secure", kProbeSetting), 15);
    } else {
        co_return SettingsAnswer::Unknown;
    }
    if (!written) co_return SettingsAnswer::Unknown;
    co_return read_settings_answer(*written);
}

// The device owner and the profile owners: `dpm list-owners`, or on 8 to 11 the policy dump.
asio::awaitable<std::optional<Owners>> read_owners(adb::AdbRunner& runner,
                                                   const std::string& serial) {
    co_return owners_from(co_await adb::read_phone_owners(runner, serial));
}

// What the clearance would clear, read and changing nothing: the account dump, the owner's
// apps and the system image's (whose accounts only the operator removes).
asio::awaitable<std::optional<std::vector<ClearedApp>>> read_will_clear(
    adb::AdbRunner& runner, const std::string& serial,
    const std::optional<std::vector<accounts::UserLine>>& users) {
    std::set<int> ids{0};
    if (users)
        for (const auto& user : *users)
            if (user.id >= 0) ids.insert(user.id);
    const auto dump = co_await accounts::dump_accounts(runner, serial);
    const auto installed = co_await accounts::list_user_packages(runner, serial);
    const auto system = co_await accounts::list_system_packages(runner, serial);
    if (!installed || !system) co_return std::nullopt;
    co_return apps_to_clear(accounts::read_account_dump(dump, ids), *installed, *system);
}

// What `pm list users` said when it could not be read, as the message shows it.
constexpr std::size_t kShownAnswer = 200;

}  // namespace

bool confirms_installs(const RomProps& props) {
    return adb::install_refusal_on(maker_of(props),
                                   props.get("persist.security.adbinstall")) ==
           adb::Refusal::InstallConfirmOnPhone;
}

CheckItem refusal_item(const accounts::RunRefusal& refusal, adb::Maker maker) {
    return {std::string(adb::refusal_code_name(refusal.refusal)),
            std::string(adb::refusal_sentence(refusal.refusal, maker))};
}

asio::awaitable<PhoneFacts> read_phone_facts(adb::AdbRunner& runner, launcher::Launcher& launcher,
                                             std::string serial, const Events* events) {
    PhoneFacts facts;
    auto users = co_await runner.adb_device(serial, argv("shell", "pm", "list", "users"), 15);
    if (is_adb_error(users)) {
        facts.answered = false;
        co_return facts;
    }
    facts.users = accounts::parse_users(*users);
    if (!facts.users) facts.users_text = std::string(trim(*users).substr(0, kShownAnswer));
    facts.props = co_await read_props(runner, serial);
    auto installed = co_await launcher.install_report(
        serial, {.asks = confirms_installs(facts.props), .events = events});
    facts.launcher = {.installed = installed.installed,
                      .installed_now = installed.installed_now,
                      .apk_beside = installed.apk_beside,
                      .refusal = std::move(installed.refusal)};
    facts.settings = co_await probe_settings(runner, serial);
    facts.owners = co_await read_owners(runner, serial);
    facts.will_clear = co_await read_will_clear(runner, serial, facts.users);
    co_return facts;
}

asio::awaitable<std::vector<std::string>> read_operator_accounts(adb::AdbRunner& runner,
                                                                 std::string serial) {
    auto users = co_await accounts::list_users(runner, serial);
    const auto dump = co_await accounts::dump_accounts(runner, serial);
    const auto system = co_await accounts::list_system_packages(runner, serial);
    if (!system) co_return std::vector<std::string>{};
    co_return operator_accounts(accounts::read_account_dump(dump, users.value_or(std::set<int>{0})),
                                *system);
}

asio::awaitable<PhoneCheck> check_phone(adb::AdbRunner& runner, launcher::Launcher& launcher,
                                        std::string serial) {
    auto facts = co_await read_phone_facts(runner, launcher, std::move(serial));
    co_return assess(facts);
}

nlohmann::ordered_json phone_check_payload(std::string_view phase, const PhoneCheck& check) {
    namespace ev = run_events::phone_check;
    nlohmann::ordered_json payload;
    payload[ev::kPhase] = phase;
    payload[ev::kBlockers] = items_json(check.blockers);
    payload[ev::kWarnings] = items_json(check.warnings);
    return payload;
}

asio::awaitable<ReadyPhone> wait_until_phone_ready(adb::AdbRunner& runner,
                                                   launcher::Launcher& launcher,
                                                   const Events& events, Notify& recheck,
                                                   std::string serial,
                                                   std::optional<CheckItem> held) {
    namespace ev = run_events::phone_check;
    auto& clock = runner.runtime().clock();
    std::optional<PhoneCheck> shown;
    bool asked = false;
    // The check has shown blockers of its own since the held refusal stood.
    bool saw_own = false;
    for (;;) {
        auto facts = co_await read_phone_facts(runner, launcher, serial, &events);
        auto check = assess(facts);
        if (held) {
            // The person saw what to do and says it is done; or the phone's own blockers, which
            // the same switch governs on the makers that refuse mid-run, went away by themselves.
            if ((asked && shown) || (saw_own && check.blockers.empty())) {
                run_log::note("refusalLifted", {{"code", held->code}});
                held.reset();
            } else {
                saw_own = saw_own || !check.blockers.empty();
                const bool named = std::any_of(check.blockers.begin(), check.blockers.end(),
                                               [&](const auto& b) { return b.code == held->code; });
                if (!named) check.blockers.insert(check.blockers.begin(), *held);
            }
        }
        if (check.ready()) {
            events.emit(ev::kName, phone_check_payload(ev::kReady, check));
            co_return ReadyPhone{std::move(check), maker_of(facts.props),
                                 confirms_installs(facts.props)};
        }
        if (asked || shown != check) {
            std::vector<std::string> codes;
            for (const auto& blocker : check.blockers) codes.push_back(blocker.code);
            run_log::note("phoneBlocked", {{"serial", serial}, {"codes", codes}});
            events.emit(ev::kName, phone_check_payload(ev::kBlocked, check));
            shown = std::move(check);
        }
        asked = co_await wait_for(recheck, clock, kPhoneRecheckEvery);
    }
}

}  // namespace tavelle::provision
