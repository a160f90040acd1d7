#pragma once
// A launcher against the phone simulator through the real runner; pauses run on a clock that
// skips ahead whenever no adb process is running.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "adb/bridge.hpp"
#include "launcher/launcher.hpp"
#include "support/test_support.hpp"

namespace tavelle::launcher {

class LauncherFixture : public ::testing::Test, protected testing::PhoneRig {
  protected:
    adb::DeviceBridge bridge{runner, [](auto, auto, auto) { return std::nullopt; }};
    std::unique_ptr<Launcher> launcher = std::make_unique<Launcher>(runner, bridge, dir.path());

    static constexpr std::string_view kSerial = "R58M40ABCDE";

    void phone(std::string_view scenario) { testing::install_phone_sim(dir.path(), scenario); }
    // A phone whose launcher is already installed, with the given extra scenario fields.
    // `more_packages` is more entries of the package list, each starting with a comma.
    void phone_with_launcher(std::string_view launcher_json, std::string_view more_packages = "",
                             std::string_view more_fields = "") {
        phone(fmt::format(R"({{"devices": [{{"serial": "{}", "packages": [{{"package":
            "com.quendar.launcher", "label": "Tavelle"}}{}], "launcher": {}{}}}]{}}})",
                          kSerial, more_packages, launcher_json, "", more_fields));
    }
    // A fresh launcher object: a new process as far as the verified flag goes.
    void restart_wizard() { launcher = std::make_unique<Launcher>(runner, bridge, dir.path()); }

    template <typename T>
    T run(asio::awaitable<T> task) {
        auto r = testing::run_task(runtime, std::move(task), std::chrono::seconds(110));
        if (!r) throw std::runtime_error(r.error().what);
        return std::move(*r);
    }
    void run(asio::awaitable<void> task) {
        auto r = testing::run_task(runtime, std::move(task), std::chrono::seconds(110));
        if (!r) throw std::runtime_error(r.error().what);
    }

    std::vector<std::string> commands() { return testing::sim_commands(dir.path()); }
    nlohmann::json phone_state() { return testing::sim_state(dir.path())["phones"][kSerial]; }
    std::size_t count(std::string_view needle) {
        auto all = commands();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& c) {
            return c.find(needle) != std::string::npos;
        }));
    }
};

}  // namespace tavelle::launcher
