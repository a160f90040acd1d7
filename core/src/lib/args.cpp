/*
 * Checks single JSON values and copies them into C++ types, without converting between JSON types:
 * the string "5" is no integer and 1 is no boolean. find_arg fetches a value by key, the matching
 * ArgDecoder tests its type before reading it, and a refusal comes back as text that decode_one
 * prefixes with the key.
 */
#include "lib/args.hpp"

namespace tavelle {

std::string describe_json_type(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::number_float:
            return "a fractional number";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "an integer";
        // Left for binary and discarded values, which valid JSON text does not produce.
        default:
            return "an unsupported value";
    }
}

namespace detail {
std::expected<const nlohmann::json*, std::string> find_arg(const nlohmann::json& args,
                                                           std::string_view key) {
    if (!args.is_object()) return std::unexpected(fmt::format("missing required key `{}`", key));
    auto it = args.find(key);
    if (it == args.end()) return std::unexpected(fmt::format("missing required key `{}`", key));
    // Points into args, so args must outlive the result. A key holding null counts as found and is
    // left for the decoder to reject.
    return &*it;
}
}  // namespace detail

std::expected<std::string, std::string> ArgDecoder<std::string>::decode(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected("expected a string, got " + describe_json_type(v));
    return v.get<std::string>();
}

std::expected<bool, std::string> ArgDecoder<bool>::decode(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::unexpected("expected a boolean, got " + describe_json_type(v));
    return v.get<bool>();
}

std::expected<std::int32_t, std::string> ArgDecoder<std::int32_t>::decode(const nlohmann::json& v) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // Must come first: is_number_integer is also true for unsigned values, and
    // 18446744073709551615 read as int64 would become -1 and pass the range check.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(hi)) return static_cast<std::int32_t>(n);
        return std::unexpected("integer out of the 32-bit range");
    }
    // Negative numbers in parsed text arrive here: -2147483648 passes, -2147483649 does not. 5.0
    // is stored as a float and is refused below.
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= lo && n <= hi) return static_cast<std::int32_t>(n);
        return std::unexpected("integer out of the 32-bit range");
    }
    return std::unexpected("expected an integer, got " + describe_json_type(v));
}

std::expected<std::vector<std::string>, std::string> ArgDecoder<std::vector<std::string>>::decode(
    const nlohmann::json& v) {
    if (!v.is_array())
        return std::unexpected("expected an array of strings, got " + describe_json_type(v));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        // One wrong element rejects the whole list. Positions count from 0, so ["a", 7] reports
        // element 1.
        if (!v[i].is_string()) {
            return std::unexpected(
                fmt::format("element {} must be a string, got {}", i, describe_json_type(v[i])));
        }
        out.push_back(v[i].get<std::string>());
    }
    return out;
}

}  // namespace tavelle
