#pragma once
// What a phone tells about itself through `getprop`, one property at a time, and who the phone is
// by what it told.

#include <asio/awaitable.hpp>
#include <initializer_list>
#include <string>
#include <string_view>

#include "adb/maker.hpp"
#include "adb/runner.hpp"

namespace tavelle::adb {

// How the parts of a phone's identity are joined.
enum class IdentityForm {
    // As they are: "SM-A505F|a50". The form of `adb devices -l`'s model:/device: pair and of the
    // model|device that stands in for a phone's serial number when it gives none.
    Plain,
    // With a '\' before each '|' and '\' inside a part, so that no two different lists of parts
    // give the same text: the form of the run record's serialno|model|device.
    Escaped,
};

// Who a phone is, as one text: `parts` joined by '|', "R58M1234ABC|SM-A505F|a50" or
// "SM-A505F|a50". Empty when any part is empty, so that a phone that does not say who it is
// matches nobody.
std::string identity_text(std::initializer_list<std::string_view> parts, IdentityForm form);

// One property line of `getprop NAME`'s answer, trimmed; empty when the answer is not one (adb's
// own refusal, "adb: device '...' not found" or "error: device ... not found", several lines,
// nothing, a runner error).
std::string property_value(const AdbResult& answer);

// The phone's serial number from `getprop ro.serialno`'s answer ("R58M40ABCDE\n"): one word of
// printable ASCII, at most 91 characters (the longest property value Android keeps). Empty when
// the answer is anything else: an empty line (a phone without one), Android's "unknown", adb's
// complaint for a phone that went away ("error: device offline", adb 34's
// "adb: device 'R58M40ABCDE' not found"), the runner's "[adb çıktı vermeden ...]", several lines.
std::string serial_number_value(const AdbResult& answer);

// `adb -s SERIAL shell getprop NAME`, read by property_value.
asio::awaitable<std::string> read_property(AdbRunner& runner, std::string serial,
                                           std::string name);

// The phone's maker: each of maker_properties() read by read_property, then
// maker_from_properties. A property that cannot be read counts as none.
asio::awaitable<Maker> read_maker(AdbRunner& runner, std::string serial);

}  // namespace tavelle::adb
