#pragma once
// The phone as the record's first line names it.

#include <asio/awaitable.hpp>
#include <string>

#include "adb/runner.hpp"
#include "record/recorder.hpp"

namespace tavelle::record {

// One phone command reads the model, the serial number and the device code:
//
//   $ getprop ro.product.model; getprop ro.serialno; getprop ro.product.device
//   SM-A505F
//   R58M1234ABC
//   a50
//
// The identity is the serial number, or "model|device" when the phone does not give it (the
// same rule as the reboot check's). What the phone does not answer stays empty.
asio::awaitable<Phone> describe_phone(adb::AdbRunner& runner, std::string serial);

// The same from the command's output, for tests.
Phone phone_from_properties(std::string serial, std::string_view output);

}  // namespace tavelle::record
