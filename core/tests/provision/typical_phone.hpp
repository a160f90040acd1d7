#pragma once
// The typical phone of the cut tables, through the stand-in and through the real adb client: an
// app whose account goes with its data, an app whose account goes only with the app (so it is
// backed up, removed and restored), an app the operator keeps, and a Google account the operator
// removes by hand.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavelle::provision::typical {

struct PhoneApp {
    std::string package;
    std::string account;  // empty: none
    bool survives_clear;  // else `pm clear` takes the account and the app stays
    std::vector<std::string> splits;
};

inline const std::vector<PhoneApp> kApps = {
    {"com.example.notes", "ayse@notes", false, {}},
    {"com.example.chat", "ali@chat", true, {"config.arm64_v8a"}},
    {"com.example.maps", "", false, {}},
};
inline const std::vector<std::string> kSelected = {"com.example.chat", "com.example.maps",
                                                   "com.android.settings"};
// The account the operator removes by hand.
inline constexpr const char* kHandRemovedType = "com.google";

// The scenario's packages and accounts.
inline nlohmann::json packages() {
    auto packages = nlohmann::json::array();
    for (const auto& app : kApps) {
        packages.push_back({{"package", app.package}, {"splits", app.splits}});
    }
    return packages;
}
inline nlohmann::json accounts() {
    auto accounts = nlohmann::json::array();
    for (const auto& app : kApps) {
        if (app.account.empty()) continue;
        accounts.push_back({{"name", app.account},
                            {"type", app.package},
                            {"survives_clear", app.survives_clear}});
    }
    accounts.push_back({{"name", "ali@gmail.com"}, {"type", kHandRemovedType}});
    return accounts;
}

// An app's APK files: file name -> bytes.
using Sizes = std::map<std::string, std::uintmax_t>;

}  // namespace tavelle::provision::typical
