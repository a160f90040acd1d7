#pragma once
// What the provisioning run under way tells about itself beyond its events: the apps it backed
// up, cleared, removed and restored, the reboots, the device-owner result, its diagnostic lines
// and how it was stopped. The run writes a fact with one call; whoever keeps the run's record
// listens. Without a listener a fact costs a lock and nothing more.

#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/events.hpp"

namespace tavelle::run_log {

// The process's one list of fact listeners.
Events& facts();

// One fact: `kind` in lower camel case ("appRemoved"), `fields` an object of its details.
inline void note(std::string_view kind,
                 const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) {
    facts().emit(kind, fields);
}

}  // namespace tavelle::run_log
