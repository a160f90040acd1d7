#pragma once
// The phone as the record's first line names it, and who a phone is.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "adb/runner.hpp"
#include "record/recorder.hpp"

namespace tavelle::record {

// Who a phone is, by what it reports about itself: its serial number together with its model and
// device code, "R58M1234ABC|SM-A505F|a50". Never the adb serial: a Wi-Fi "ip:port" is handed to
// the next phone on the network. Never the serial number alone either: cheap phones share one
// (0123456789ABCDEF), and then only model and device tell them apart. Empty when any of the three
// is empty, so that a phone that does not say who it is matches nobody. A '|' or '\' inside a
// value is escaped with '\', so that no two different triples give the same text.
std::string phone_identity(std::string_view serial_number, std::string_view model,
                           std::string_view device);

// One phone command reads the model, the serial number and the device code (what the page asks
// about the phone it found):
//
//   $ getprop ro.product.model; getprop ro.serialno; getprop ro.product.device
//   SM-A505F
//   R58M1234ABC
//   a50
//
// What the phone does not answer stays empty, and so does the identity then.
asio::awaitable<Phone> describe_phone(adb::AdbRunner& runner, std::string serial);

// The same from the command's output, for tests.
Phone phone_from_properties(std::string serial, std::string_view output);

// The same, one property a command (adb/properties.hpp), as the start of a run reads the phone
// once for its locks, its record and the checks after a restart:
//
//   $ getprop ro.serialno          R58M1234ABC
//   $ getprop ro.product.model     SM-A505F
//   $ getprop ro.product.device    a50
asio::awaitable<Phone> read_phone(adb::AdbRunner& runner, std::string serial);

}  // namespace tavelle::record
