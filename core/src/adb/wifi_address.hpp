#pragma once
// The phone's Wi-Fi address, read from what `ip` prints on the phone. A phone on Wi-Fi has it on
// wlan0; beside it the same phone may have mobile data (rmnet_data0, rmnet0, ccmni0) and its own
// hotspot (swlan0, ap0), whose addresses no computer on the shop's Wi-Fi can reach.
//
// No RE2 and no <expected> here: the fuzz target builds this file alone.

#include <optional>
#include <string>
#include <string_view>

namespace tavelle::adb {

// Whether an interface name is the phone's Wi-Fi: "wlan" and a number ("wlan0", "wlan1"); never
// the hotspot's "swlan0".
bool is_wifi_interface(std::string_view name);

// From `ip -f inet addr show wlan0`:
//   30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000
//       inet 192.168.1.42/24 brd 192.168.1.255 scope global wlan0
// the address of the first `inet` line whose label (its last word) is a Wi-Fi interface.
std::optional<std::string> wifi_address_from_addr(std::string_view output);

// From `ip route`, where mobile data and the hotspot may come first:
//   10.81.4.0/24 dev rmnet_data0 proto kernel scope link src 10.81.4.17
//   192.168.43.0/24 dev swlan0 proto kernel scope link src 192.168.43.1
//   192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.42
// the `src` of the first route whose `dev` is a Wi-Fi interface.
std::optional<std::string> wifi_address_from_routes(std::string_view output);

}  // namespace tavelle::adb
