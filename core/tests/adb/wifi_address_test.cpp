// The phone's Wi-Fi address from `ip`'s answers: wlan0's, never mobile data's or the hotspot's.

#include "adb/wifi_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavelle::adb {
namespace {

const std::string kWlanBlock =
    "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen "
    "3000\n    inet 192.168.1.42/24 brd 192.168.1.255 scope global wlan0\n"
    "       valid_lft forever preferred_lft forever\n";
const std::string kMobileRoute =
    "10.81.4.0/24 dev rmnet_data0 proto kernel scope link src 10.81.4.17\n";
const std::string kHotspotRoute =
    "192.168.43.0/24 dev swlan0 proto kernel scope link src 192.168.43.1\n";
const std::string kWlanRoute = "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.42\n";

TEST(WifiAddress, FromAddr) {
    const std::pair<const char*, std::string> found[] = {
        {"wlan0's block", kWlanBlock},
        {"CRLF", "    inet 192.168.1.42/24 brd 192.168.1.255 scope global wlan0\r\n"},
        {"after the hotspot's block",
         "35: swlan0: <UP>\n    inet 192.168.43.1/24 scope global swlan0\n" + kWlanBlock},
        {"doubled", kWlanBlock + kWlanBlock},
        {"wlan1", "    inet 192.168.1.42/24 scope global wlan1\n"},
    };
    for (const auto& [name, output] : found) {
        EXPECT_EQ(wifi_address_from_addr(output), "192.168.1.42") << name;
    }
    const std::pair<const char*, std::string> none[] = {
        {"nothing", ""},
        {"no such device", "Device \"wlan0\" does not exist.\n"},
        {"the hotspot only", "    inet 192.168.43.1/24 scope global swlan0\n"},
        {"mobile data only", "    inet 10.81.4.17/30 scope global rmnet_data0\n"},
        {"cut before the label", "    inet 192.168.1.42/24 brd 192.168.1.255 scope global"},
        {"cut inside the address", "    inet 192.168.1 scope global wlan0\n"},
        {"a number too large", "    inet 192.168.1.300/24 scope global wlan0\n"},
        {"a control character", "    inet 192.168.1.42\x01/24 scope global wlan0\n"},
        {"a label that only starts like wlan", "    inet 192.168.1.42/24 scope global wlan0x\n"},
        {"inet6", "    inet6 fe80::1/64 scope link wlan0\n"},
        {"huge", std::string(1 << 20, 'x')},
    };
    for (const auto& [name, output] : none) {
        EXPECT_EQ(wifi_address_from_addr(output), std::nullopt) << name;
    }
}

TEST(WifiAddress, FromRoutes) {
    const std::pair<const char*, std::string> found[] = {
        {"Wi-Fi alone", kWlanRoute},
        {"after mobile data and the hotspot", kMobileRoute + kHotspotRoute + kWlanRoute},
        {"CRLF", "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.42\r\n"},
        {"a default route first", "default via 192.168.1.1 dev wlan0\n" + kWlanRoute},
        {"doubled", kWlanRoute + kWlanRoute},
    };
    for (const auto& [name, output] : found) {
        EXPECT_EQ(wifi_address_from_routes(output), "192.168.1.42") << name;
    }
    const std::pair<const char*, std::string> none[] = {
        {"nothing", ""},
        {"mobile data and the hotspot only", kMobileRoute + kHotspotRoute},
        {"cut before the address", "192.168.1.0/24 dev wlan0 proto kernel scope link src"},
        {"no device", "192.168.1.0/24 proto kernel scope link src 192.168.1.42\n"},
        {"an address that is none", "192.168.1.0/24 dev wlan0 src 192.168.1.42.7\n"},
        {"the device named on another line",
         "192.168.1.0/24 dev\nwlan0 proto kernel scope link src 192.168.1.42\n"},
        {"unreachable", "RTNETLINK answers: Network is unreachable\n"},
        {"huge", std::string(1 << 20, ' ') + "src"},
    };
    for (const auto& [name, output] : none) {
        EXPECT_EQ(wifi_address_from_routes(output), std::nullopt) << name;
    }
    EXPECT_TRUE(is_wifi_interface("wlan0"));
    EXPECT_FALSE(is_wifi_interface("swlan0"));
    EXPECT_FALSE(is_wifi_interface("wlan"));
    EXPECT_FALSE(is_wifi_interface("rmnet_data0"));
}

}  // namespace
}  // namespace tavelle::adb
