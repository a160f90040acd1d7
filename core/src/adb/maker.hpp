#pragma once
// Which maker's phone it is, the one reader of it: the phone check, the refusal reader and the
// read-back's advice all name the maker's switches by it. A maker's ROM names itself in a property
// of its own (`getprop ro.miui.ui.version.name` answers "V14" on MIUI and nothing elsewhere); the
// brand and manufacturer count only for Transsion, whose ROMs name themselves in none the wizard
// reads. A phone of a maker without its ROM (a Xiaomi on Android One, say) has none of the ROM's
// switches either, and is Other.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::adb {

// The makers whose phones bend the setup, as their ROM's properties tell them apart.
enum class Maker { Xiaomi, Samsung, Oplus, Vivo, Huawei, Honor, Transsion, Other };

// The properties that tell the makers apart, to read with `getprop NAME`.
const std::vector<std::string_view>& maker_properties();

// The maker, from the properties read (name -> getprop's answer; missing ones count as empty).
// A ROM property counts when its value, trimmed, is not empty: ro.miui.ui.version.name or
// ro.mi.os.version.name (Xiaomi), ro.build.version.oneui (Samsung), ro.build.version.opporom or
// ro.build.version.oplusrom (OPPO, realme, OnePlus), ro.vivo.os.version or ro.vivo.os.name,
// ro.build.version.emui (Huawei), ro.build.version.magic (Honor); without one, a brand or
// maker TECNO, Infinix or itel is Transsion's.
Maker maker_from_properties(const std::map<std::string, std::string, std::less<>>& properties);

// "xiaomi", "samsung", "oplus", "vivo", "huawei", "honor", "transsion", "other".
std::string_view maker_name(Maker maker);

}  // namespace tavelle::adb
