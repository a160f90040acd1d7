// The phone check as the page asks for it: `check_phone` on the device screen once a phone is
// found, and `recheck_phone_now` ("Tekrar kontrol et") while a run waits on a blocked phone.
#include "app/app.hpp"
#include "app/registration.hpp"
#include "provision/phone_check.hpp"

namespace tavelle {

void register_phone_check_commands(CommandTable& table, App& app) {
    auto& runner = app.runner();
    auto& launcher = app.launcher();
    auto& state = app.state();

    // {"ready": bool, "blockers": [{"code", "message"}...], "warnings": [...]}
    table.add_task<std::string>(
        "check_phone", {"deviceId"},
        [&runner, &launcher](std::string id) -> asio::awaitable<CommandResult> {
            auto check = co_await provision::check_phone(runner, launcher, std::move(id));
            co_return provision::check_json(check);
        });

    table.add_sync("recheck_phone_now", {}, [&state]() -> CommandResult {
        state.phone_recheck.notify_one();
        return CommandResult(Json(nullptr));
    });
}

}  // namespace tavelle
