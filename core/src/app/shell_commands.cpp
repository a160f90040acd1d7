#include "app/registration.hpp"

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "lib/config.hpp"
#include "lib/core_texts.hpp"
#include "lib/profile.hpp"
#include "lib/run_log.hpp"

namespace tavelle {

namespace {
// Commands that answer nothing answer JSON null.
CommandResult null_result() {
    return Json(nullptr);
}

Json folder_or_null(const std::optional<std::filesystem::path>& folder) {
    return folder ? Json(folder->string()) : Json(nullptr);
}

Json storage_folders(const paths::Layout& layout) {
    Json out = Json::object();
    out["mode"] = layout.mode() == paths::Mode::Portable ? "portable" : "installed";
    out["records"] = folder_or_null(layout.runs_dir());
    out["state"] = folder_or_null(layout.state_dir());
    out["iconCache"] = folder_or_null(layout.icon_cache_dir());
    Json configs = Json::array();
    for (const auto& file : layout.config_files()) configs.push_back(file.string());
    out["configFiles"] = std::move(configs);
    Json apks = Json::array();
    for (const auto& folder : layout.apk_folders()) apks.push_back(folder.string());
    out["apkFolders"] = std::move(apks);
    out["problems"] = layout.problems();
    return out;
}
}  // namespace

void register_shell_commands(CommandTable& table, App& app) {
    auto& state = app.state();

    table.add_sync<bool>("set_provisioning_active", {"active"}, [&state](bool active) {
        state.provisioning_active.store(active);
        return null_result();
    });

    table.add_sync("get_dev_flags", {}, [&app]() -> CommandResult {
        auto config = read_config(app.layout());
        Json flags{{"devScreenJump", config.dev_screen_jump}};
        // `shopNotice`, only when config.json sets a shop database that is not used: why (a core
        // text), for the page to show once.
        if (!app.shop_refusal().empty()) flags["shopNotice"] = app.shop_refusal();
        return flags;
    });

    // Where this wizard keeps its records and finds its files, for the settings panel; with the
    // notices of a folder that cannot be used.
    table.add_sync("get_storage_folders", {}, [&app]() -> CommandResult {
        return storage_folders(app.layout());
    });

    table.add_sync("cancel_provisioning", {}, [&state]() {
        ++state.cancels;
        if (auto task = state.provisioning_task.take()) task->abort();
        run_log::note("cancelled");
        // Dropping the channel unblocks nobody by sending: the aborted task simply stops waiting.
        { auto dropped = state.device_owner_retry.take(); }
        { auto dropped = state.lockdown_reapply.take(); }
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

    // "Tekrar Dene" on a result that is not locked down. The run applies again what the phone
    // lacks and sends its result again; without a run waiting on this phone nothing can.
    table.add_sync<std::string>("reapply_lockdown", {"deviceId"}, [&state](std::string serial) {
        auto waiting = state.lockdown_reapply.take();
        if (!waiting) return CommandResult(std::unexpect, std::string(texts::kNothingToReapply));
        if (waiting->first != serial) {
            auto kept = state.lockdown_reapply.store(std::move(*waiting));
            return CommandResult(std::unexpect, std::string(texts::kNothingToReapply));
        }
        waiting->second.send(Fired{});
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
        ProfileStore(app.layout()).save(profile);
        return null_result();
    });

    table.add_sync("load_saved_profile", {}, [&app]() -> CommandResult {
        auto profile = ProfileStore(app.layout()).load();
        if (!profile) return Json(nullptr);
        return profile_to_json(*profile);
    });

    table.add_sync("clear_profile", {}, [&app]() {
        ProfileStore(app.layout()).clear();
        return null_result();
    });
}

}  // namespace tavelle
