/*
 * Decides a phone's maker from a map of property values in two stages. The ROM's own properties
 * are tried first, in a fixed order where the first non-blank one wins; the brand and manufacturer
 * text is looked at only when none of them is set. A name missing from maker_properties would
 * count as empty for a caller that reads just that list, so the names tested here and the list
 * must change together.
 */
#include "adb/maker.hpp"

#include <array>

#include "lib/text.hpp"

namespace tavelle::adb {
namespace {

// A property's value is one short line; a longer one names no maker.
constexpr std::size_t kMaxValue = 4096;

bool has_value(const std::map<std::string, std::string, std::less<>>& properties,
               std::string_view name) {
    const auto found = properties.find(name);
    return found != properties.end() && !trim_ascii(found->second).empty();
}

// TECNO, Infinix and itel print their brand in their own cases ("INFINIX MOBILITY LIMITED").
bool is_transsion_brand(std::string_view value) {
    const std::string lower = to_lower_ascii(trim_ascii(value));
    for (std::string_view brand : {"tecno", "infinix", "itel"}) {
        // The brand must be the whole value or be followed by a space: "infinix mobility limited"
        // matches because index 7 is a space, while "itelligent" does not match "itel".
        if (lower.starts_with(brand) &&
            (lower.size() == brand.size() || lower[brand.size()] == ' ')) {
            return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<std::string_view>& maker_properties() {
    static const std::vector<std::string_view> names = {
        "ro.miui.ui.version.name",  "ro.mi.os.version.name",     "ro.build.version.oneui",
        "ro.build.version.opporom", "ro.build.version.oplusrom", "ro.vivo.os.version",
        "ro.vivo.os.name",          "ro.build.version.emui",     "ro.build.version.magic",
        "ro.product.brand",         "ro.product.manufacturer",
    };
    return names;
}

Maker maker_from_properties(const std::map<std::string, std::string, std::less<>>& properties) {
    const auto any = [&](std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) {
            if (has_value(properties, name)) return true;
        }
        return false;
    };
    if (any({"ro.miui.ui.version.name", "ro.mi.os.version.name"})) return Maker::Xiaomi;
    if (any({"ro.build.version.oneui"})) return Maker::Samsung;
    if (any({"ro.build.version.opporom", "ro.build.version.oplusrom"})) return Maker::Oplus;
    if (any({"ro.vivo.os.version", "ro.vivo.os.name"})) return Maker::Vivo;
    if (any({"ro.build.version.emui"})) return Maker::Huawei;
    if (any({"ro.build.version.magic"})) return Maker::Honor;
    for (std::string_view name : {"ro.product.brand", "ro.product.manufacturer"}) {
        const auto found = properties.find(name);
        // The length is checked before is_transsion_brand, which copies and lower-cases the value.
        // A value over the limit is skipped, and the next property still gets its turn.
        if (found != properties.end() && found->second.size() <= kMaxValue &&
            is_transsion_brand(found->second)) {
            return Maker::Transsion;
        }
    }
    return Maker::Other;
}

std::string_view maker_name(Maker maker) {
    // Indexed by the enum's numeric value, so the order must be that of Maker; a new maker needs
    // its name at the same position.
    constexpr std::array names = {"xiaomi", "samsung", "oplus",     "vivo",
                                  "huawei", "honor",   "transsion", "other"};
    return names[static_cast<std::size_t>(maker)];
}

}  // namespace tavelle::adb
