// The app-list, icon and allowed-list commands as the page calls them.
#include "app/app.hpp"
#include "app/registration.hpp"
#include "record/phone.hpp"

namespace tavelle {

namespace {

// Turns one app into the object the page gets; `icon` is left out when there is none, so a reader
// has to test for the key rather than for null.
Json to_json(const launcher::AppEntry& app) {
    Json entry{{"pkg", app.pkg}, {"name", app.name}, {"known", app.known}};
    if (app.icon) entry["icon"] = *app.icon;
    return entry;
}

}  // namespace

void register_launcher_commands(CommandTable& table, App& app) {
    auto& launcher = app.launcher();
    auto& icons = app.icons();

    table.add_task<std::string>(
        "list_apps", {"deviceId"}, [&launcher](std::string id) -> asio::awaitable<CommandResult> {
            auto apps = co_await launcher.list_apps(std::move(id));
            if (!apps) co_return std::unexpected(apps.error());
            Json list = Json::array();
            for (const auto& entry : *apps) list.push_back(to_json(entry));
            co_return list;
        });
    table.add_task<std::string, std::string>(
        "extract_app_icon", {"deviceId", "pkg"},
        [&icons](std::string id, std::string package) -> asio::awaitable<CommandResult> {
            auto uri = co_await icons.extract_app_icon(std::move(id), std::move(package));
            co_return uri ? Json(*uri) : Json(nullptr);
        });
    table.add_task<std::string>(
        "get_current_whitelist", {"deviceId"},
        [&launcher](std::string id) -> asio::awaitable<CommandResult> {
            auto allowed = co_await launcher.read_launcher_whitelist(std::move(id));
            co_return Json(allowed);
        });
    table.add_task<std::string, std::vector<std::string>, std::string, std::string>(
        "update_whitelist", {"deviceId", "selectedPackages", "customerName", "serverDeviceNumber"},
        [&launcher](std::string id, std::vector<std::string> packages, std::string customer,
                    std::string number) -> asio::awaitable<CommandResult> {
            auto saved = co_await launcher.update_whitelist(std::move(id), std::move(packages),
                                                            std::move(customer), std::move(number));
            if (!saved) co_return std::unexpected(std::move(saved.error()));
            co_return Json(nullptr);
        });
    // Who the phone is and whether it is still set up, for the page to tell the remembered phone
    // (by its identity, never its adb serial) and a remembered phone that was reset:
    //   {"identity": "R58M1234ABC|SM-A505F|a50", "launcherInstalled": true, "deviceOwner": true}
    // The identity is empty when the phone does not say who it is.
    table.add_task<std::string>(
        "get_phone_setup", {"deviceId"},
        [&launcher, &runner = app.runner()](std::string id) -> asio::awaitable<CommandResult> {
            auto phone = co_await record::describe_phone(runner, id);
            auto setup = co_await launcher.read_setup_state(std::move(id));
            Json answer;
            answer["identity"] = phone.identity;
            answer["launcherInstalled"] = setup.installed;
            answer["deviceOwner"] = setup.device_owner;
            co_return answer;
        });
}

}  // namespace tavelle
