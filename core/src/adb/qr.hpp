#pragma once
// The Wi-Fi pairing QR code that Android's "Pair device with QR code" screen scans: a random
// service name and password, and the code drawn as SVG for the page.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavelle::adb {

// Characters of the pairing name and password: upper-case letters and digits without the
// easily confused I, O, 0 and 1.
inline constexpr std::string_view kPairingAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Marsaglia's xorshift64* generator. Not for secrets that outlive the pairing: the password is
// only good for the few minutes the phone's pairing screen is open.
class Xorshift64Star {
  public:
    explicit Xorshift64Star(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // One character of kPairingAlphabet, from the output's high bits.
    char next_char();

  private:
    std::uint64_t state_;
};

// Seed from the wall clock (nanoseconds since the epoch, 0 if the clock reads earlier) and the
// process id, so two wizards started in the same instant still differ.
std::uint64_t qr_seed(std::uint64_t unix_nanos, std::uint32_t pid);

// "WIFI:T:ADB;S:<name>;P:<password>;;"
std::string qr_payload(std::string_view name, std::string_view password);

struct QrPairing {
    std::string svg;
    std::string name;      // "Tavelle-" and 6 characters
    std::string password;  // 12 characters
};

// Draws `payload` as a QR code (error correction M): 4 modules of quiet zone on each side, square
// modules of a whole number of pixels, at least 240 pixels wide.
std::expected<std::string, std::string> qr_svg(std::string_view payload);

std::expected<QrPairing, std::string> make_qr_pairing(std::uint64_t seed);

// {"svg":..,"name":..,"password":..} in that order.
nlohmann::ordered_json to_json(const QrPairing& pairing);

}  // namespace tavelle::adb
