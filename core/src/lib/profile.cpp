#include "lib/profile.hpp"

#include <array>

#include "lib/files.hpp"
#include "lib/json_strict.hpp"

namespace tavelle {

namespace {

// The order is part of the stored format: positions in a profile array and the indexes in
// profile_from_fields follow it.
constexpr std::array<std::string_view, 5> kKeys = {"customerName", "deviceNumber", "phoneSerial",
                                                   "phoneModel", "savedAt"};

std::expected<std::uint64_t, std::string> decode_saved_at(const nlohmann::json& v) {
    // A negative number is stored as number_integer and a fraction as number_float: both refused.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A number built in code from a signed int is number_integer even when positive, so 5 passes
    // here while -5 falls through to the error.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    return std::unexpected("`savedAt` must be a non-negative whole number, got " +
                           describe_json_type(v));
}

// The five values in key order, wherever they came from.
std::expected<SavedProfile, std::string> profile_from_fields(
    const std::array<const nlohmann::json*, 5>& fields) {
    SavedProfile profile;
    // In the order of the first four kKeys, so one index picks the value, its target and the key
    // named in the error. The fifth, `savedAt`, is a number and is decoded apart.
    std::array<std::string*, 4> texts = {&profile.customer_name, &profile.device_number,
                                         &profile.phone_serial, &profile.phone_model};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!fields[i]->is_string()) {
            return std::unexpected("`" + std::string(kKeys[i]) + "` must be a string, got " +
                                   describe_json_type(*fields[i]));
        }
        *texts[i] = fields[i]->get<std::string>();
    }
    auto saved_at = decode_saved_at(*fields[4]);
    if (!saved_at) return std::unexpected(saved_at.error());
    profile.saved_at = *saved_at;
    return profile;
}

}  // namespace

std::expected<SavedProfile, std::string> decode_profile(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::unexpected("expected a profile object, got " + describe_json_type(value));
    }
    std::array<const nlohmann::json*, 5> fields{};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        auto it = value.find(kKeys[i]);
        if (it == value.end())
            return std::unexpected("missing key `" + std::string(kKeys[i]) + "`");
        fields[i] = &*it;
    }
    auto profile = profile_from_fields(fields);
    if (!profile) return profile;
    if (auto it = value.find("phoneIdentity"); it != value.end()) {
        if (!it->is_string()) {
            return std::unexpected("`phoneIdentity` must be a string, got " +
                                   describe_json_type(*it));
        }
        profile->phone_identity = it->get<std::string>();
    }
    return profile;
}

std::expected<SavedProfile, std::string> decode_stored_profile(const nlohmann::json& value) {
    if (!value.is_array()) return decode_profile(value);
    // Checked before indexing: operator[] on a const array does not check its bounds.
    if (value.size() != kKeys.size()) {
        return std::unexpected("a profile array holds exactly 5 values");
    }
    std::array<const nlohmann::json*, 5> fields{};
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        fields[i] = &value[i];
    return profile_from_fields(fields);
}

nlohmann::ordered_json profile_to_json(const SavedProfile& profile) {
    nlohmann::ordered_json out;
    out["customerName"] = profile.customer_name;
    out["deviceNumber"] = profile.device_number;
    out["phoneSerial"] = profile.phone_serial;
    out["phoneModel"] = profile.phone_model;
    out["savedAt"] = profile.saved_at;
    out["phoneIdentity"] = profile.phone_identity;
    return out;
}

std::string serialize_profile(const SavedProfile& profile) {
    // With -1 the output has no line breaks or indentation. The `replace` handler puts U+FFFD in
    // place of invalid UTF-8, where the default handler would throw.
    return profile_to_json(profile).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ProfileStore::ProfileStore(const paths::Layout& layout) : file_(layout.profile_file()) {}

void ProfileStore::save(const SavedProfile& profile) const {
    if (!file_) return;
    (void)write_file_atomic(*file_, serialize_profile(profile));
}

std::optional<SavedProfile> ProfileStore::load() const {
    if (!file_) return std::nullopt;
    auto text = read_file(*file_);
    if (!text) return std::nullopt;
    auto parsed = parse_json_strict(*text);
    if (!parsed) return std::nullopt;
    // The lenient decoder is used here, so a file in the array form still loads; the next save
    // rewrites it as an object.
    auto profile = decode_stored_profile(*parsed);
    if (!profile) return std::nullopt;
    return *profile;
}

void ProfileStore::clear() const {
    if (!file_) return;
    std::error_code ec;
    // The error_code overload reports failure without throwing, and a file already gone is not an
    // error.
    std::filesystem::remove(*file_, ec);
}

}  // namespace tavelle
