#include "accounts/scan.hpp"

#include <nlohmann/json.hpp>

#include "adb/owner_user.hpp"
#include "lib/run_events.hpp"

namespace tavelle::accounts {

using adb::argv;

asio::awaitable<std::string> dump_accounts(adb::AdbRunner& runner, std::string serial) {
    auto dump =
        co_await runner.adb_device(std::move(serial), argv("shell", "dumpsys", "account"), 15);
    co_return dump ? std::move(*dump) : std::string();
}

asio::awaitable<std::optional<std::set<int>>> list_users(adb::AdbRunner& runner,
                                                         std::string serial) {
    auto listed =
        co_await runner.adb_device(std::move(serial), argv("shell", "pm", "list", "users"), 15);
    if (!listed) co_return std::nullopt;
    co_return parse_user_list(*listed);
}

namespace {

asio::awaitable<std::optional<std::set<std::string>>> list_packages(adb::AdbRunner& runner,
                                                                    std::string serial,
                                                                    std::string_view which) {
    auto listed =
        co_await runner.adb_device(std::move(serial),
                                   argv("shell", "pm", "list", "packages", std::string(which),
                                        adb::kUserOption, adb::kOwnerUser),
                                   30);
    if (!listed) co_return std::nullopt;
    auto packages = parse_package_list(*listed);
    if (packages.empty()) co_return std::nullopt;
    co_return packages;
}

}  // namespace

asio::awaitable<std::optional<std::set<std::string>>> list_user_packages(adb::AdbRunner& runner,
                                                                         std::string serial) {
    return list_packages(runner, std::move(serial), "-3");
}

asio::awaitable<std::optional<std::set<std::string>>> list_system_packages(adb::AdbRunner& runner,
                                                                           std::string serial) {
    return list_packages(runner, std::move(serial), "-s");
}

void emit_account_scan_update(const Events& events, std::string_view phase,
                              std::string_view message, const std::vector<AccountRow>& rows,
                              bool rechecked) {
    nlohmann::ordered_json accounts = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        nlohmann::ordered_json item;
        item[run_events::account_scan::kLabel] = row.label;
        item[run_events::account_scan::kStatus] = row.status;
        accounts.push_back(std::move(item));
    }
    nlohmann::ordered_json payload;
    payload[run_events::account_scan::kPhase] = phase;
    payload[run_events::account_scan::kMessage] = message;
    payload[run_events::account_scan::kAccounts] = std::move(accounts);
    if (rechecked) payload[run_events::account_scan::kRechecked] = true;
    events.emit(run_events::account_scan::kName, payload);
}

}  // namespace tavelle::accounts
