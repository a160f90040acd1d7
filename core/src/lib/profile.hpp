#pragma once
// The wizard profile: the last customer and phone, in wizard_profile.json in the wizard's state
// folder (lib/paths.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/args.hpp"
#include "lib/paths.hpp"

namespace tavelle {

struct SavedProfile {
    std::string customer_name;
    std::string device_number;
    std::string phone_serial;
    std::string phone_model;
    std::uint64_t saved_at = 0;  // milliseconds since 1970-01-01 UTC, as the page gives it
    // Who the phone is by what it reports about itself (serial number, model and device code, as
    // record/phone.hpp makes it); empty in a profile saved by an older wizard, which then belongs
    // to no phone: the adb serial alone never makes a phone the remembered one.
    // (Initialised: g++ 12 frees the string twice in arrays of this aggregate otherwise.)
    std::string phone_identity = {};

    bool operator==(const SavedProfile&) const = default;
};

// From an object with the five keys, and `phoneIdentity` when there (others ignored): the only
// form a command accepts.
std::expected<SavedProfile, std::string> decode_profile(const nlohmann::json& value);
// The stored file may also hold the positional form, an array of the five values in key order.
std::expected<SavedProfile, std::string> decode_stored_profile(const nlohmann::json& value);
// Compact JSON, keys in the order customerName, deviceNumber, phoneSerial, phoneModel, savedAt,
// phoneIdentity.
std::string serialize_profile(const SavedProfile& profile);
nlohmann::ordered_json profile_to_json(const SavedProfile& profile);

template <>
struct ArgDecoder<SavedProfile> {
    static std::expected<SavedProfile, std::string> decode(const nlohmann::json& v) {
        return decode_profile(v);
    }
};

class ProfileStore {
  public:
    // Without a state folder there is no file: saving does nothing and loading finds nothing.
    explicit ProfileStore(const paths::Layout& layout);

    // Failures to write are not reported; the next load simply finds no record.
    void save(const SavedProfile& profile) const;
    // nullopt when the file is missing, unreadable or not exactly one valid record.
    std::optional<SavedProfile> load() const;
    void clear() const;

  private:
    std::optional<std::filesystem::path> file_;
};

}  // namespace tavelle
