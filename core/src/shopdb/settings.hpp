#pragma once
// Whether and how this wizard reaches the shop's database: the connection string from
// config.json, checked before any connection is tried, and the name of this computer.
//
// The password never stands in config.json: libpq reads it from ~/.pgpass (0600), PGPASSFILE or
// a pg_service.conf entry. A string that carries one is refused, and the wizard goes on as if no
// database were set.

#include <optional>
#include <string>
#include <string_view>

#include "lib/config.hpp"

namespace tavelle::shopdb {

struct Settings {
    std::string conninfo;
    // Names this computer in every run it sends and every phone it holds.
    std::string computer;
};

struct SettingsCheck {
    // Set when the database is to be used.
    std::optional<Settings> settings;
    // Why a configured database is not used (a core text), empty when nothing was refused.
    std::string refusal;
};

// The host name, or "computer" when there is none; made safe by computer_name().
std::string host_name();
// `wanted` (config.json's computerName) or the host name, without control characters, at most
// 64 characters.
std::string computer_name(std::string_view wanted);

// Reads config.json's "database" and "computerName".
SettingsCheck check_settings(const Config& config);

}  // namespace tavelle::shopdb
