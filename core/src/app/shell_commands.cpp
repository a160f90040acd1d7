#include "app/registration.hpp"

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "lib/config.hpp"
#include "lib/profile.hpp"
#include "lib/run_log.hpp"

namespace tavelle {

namespace {
// Commands that answer nothing answer JSON null.
CommandResult null_result() {
    return Json(nullptr);
}
}  // namespace

void register_shell_commands(CommandTable& table, App& app) {
    auto& state = app.state();

    table.add_sync<bool>("set_provisioning_active", {"active"}, [&state](bool active) {
        state.provisioning_active.store(active);
        return null_result();
    });

    table.add_sync("get_dev_flags", {}, [&app]() -> CommandResult {
        auto config = read_config(app.data_dir());
        Json flags{{"devScreenJump", config.dev_screen_jump}};
        // `shopNotice`, only when config.json sets a shop database that is not used: why (a core
        // text), for the page to show once.
        if (!app.shop_refusal().empty()) flags["shopNotice"] = app.shop_refusal();
        return flags;
    });

    table.add_sync("cancel_provisioning", {}, [&state]() {
        ++state.cancels;
        if (auto task = state.provisioning_task.take()) task->abort();
        run_log::note("cancelled");
        // Dropping the channel unblocks nobody by sending: the aborted task simply stops waiting.
        { auto dropped = state.device_owner_retry.take(); }
        return null_result();
    });

    table.add_sync("resume_provisioning_after_accounts", {}, [&state]() {
        if (auto signal = state.accounts_cleared.take()) signal->send(Fired{});
        return null_result();
    });

    table.add_sync("retry_provisioning", {}, [&state]() {
        if (auto channel = state.device_owner_retry.take()) channel->send(false);
        return null_result();
    });

    table.add_sync("retry_device_owner_with_reboot", {}, [&state]() {
        if (auto channel = state.device_owner_retry.take()) channel->send(true);
        return null_result();
    });

    table.add_sync("recheck_accounts_now", {}, [&state]() {
        state.account_recheck.notify_one();
        return null_result();
    });

    table.add_sync<std::string>("submit_reconnect_address", {"addr"}, [&state](std::string addr) {
        state.reconnect_address.store(std::move(addr));
        return null_result();
    });

    table.add_sync<SavedProfile>("save_profile", {"profile"}, [&app](SavedProfile profile) {
        ProfileStore(app.data_dir()).save(profile);
        return null_result();
    });

    table.add_sync("load_saved_profile", {}, [&app]() -> CommandResult {
        auto profile = ProfileStore(app.data_dir()).load();
        if (!profile) return Json(nullptr);
        return profile_to_json(*profile);
    });

    table.add_sync("clear_profile", {}, [&app]() {
        ProfileStore(app.data_dir()).clear();
        return null_result();
    });
}

}  // namespace tavelle
