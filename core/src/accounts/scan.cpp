#include "accounts/scan.hpp"

#include <nlohmann/json.hpp>

namespace tavelle::accounts {

using adb::argv;

asio::awaitable<std::string> dump_accounts(adb::AdbRunner& runner, std::string serial) {
    auto dump =
        co_await runner.adb_device(std::move(serial), argv("shell", "dumpsys", "account"), 15);
    co_return dump ? std::move(*dump) : std::string();
}

asio::awaitable<std::set<std::string>> list_user_packages(adb::AdbRunner& runner,
                                                          std::string serial) {
    auto listed = co_await runner.adb_device(std::move(serial),
                                             argv("shell", "pm", "list", "packages", "-3"), 30);
    co_return listed ? parse_package_list(*listed) : std::set<std::string>();
}

asio::awaitable<std::set<std::string>> list_system_packages(adb::AdbRunner& runner,
                                                            std::string serial) {
    auto listed = co_await runner.adb_device(std::move(serial),
                                             argv("shell", "pm", "list", "packages", "-s"), 30);
    co_return listed ? parse_package_list(*listed) : std::set<std::string>();
}

void emit_account_scan_update(const Events& events, std::string_view phase,
                              std::string_view message, const std::vector<AccountRow>& rows) {
    nlohmann::ordered_json accounts = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        nlohmann::ordered_json item;
        item["label"] = row.label;
        item["status"] = row.status;
        accounts.push_back(std::move(item));
    }
    nlohmann::ordered_json payload;
    payload["phase"] = phase;
    payload["message"] = message;
    payload["accounts"] = std::move(accounts);
    events.emit(kAccountScanEvent, payload);
}

}  // namespace tavelle::accounts
