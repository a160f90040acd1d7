#pragma once
// The phone settings the launcher needs besides being device owner: its accessibility service,
// no window animations, the right to change secure settings, and no battery-saving sleep. Nothing
// here can fail a setup: a phone that refuses a setting says nothing and the setup goes on.

#include <asio/awaitable.hpp>
#include <string>

#include "adb/runner.hpp"

namespace tavelle::device_owner {

// Five commands in order; every answer, errors included, is ignored.
asio::awaitable<void> apply_system_settings(adb::AdbRunner& runner, std::string serial);
// Keeps Android's battery optimisation from putting the launcher to sleep.
asio::awaitable<void> exempt_from_doze(adb::AdbRunner& runner, std::string serial);

}  // namespace tavelle::device_owner
