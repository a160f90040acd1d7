#pragma once
// What the rest of the wizard reads of the shop's database besides the shipper and the phone's
// lock: a handover sheet of a phone set up at any of the shop's computers. Blocks (bounded by the
// connection's time-out); the database out of reach reads as no sheet.

#include <nlohmann/json.hpp>
#include <string_view>

#include "shopdb/settings.hpp"

namespace tavelle::shopdb {

// The sheet of the phone's newest finished run for that customer and support number, as
// record::last_sheet gives it from the folder; null when there is none or the database is out of
// reach.
nlohmann::ordered_json find_sheet(const Settings& settings, std::string_view identity,
                                  std::string_view customer, std::string_view support_number);

}  // namespace tavelle::shopdb
