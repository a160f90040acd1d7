/*
 * Creates the name, password and QR image for pairing a phone over Wi-Fi. make_qr_pairing seeds a
 * generator, draws the random characters, formats them with qr_payload and has qr_svg draw the
 * result; to_json then exposes all three fields. Drawing errors come back as a message in
 * std::expected.
 */
#include "adb/qr.hpp"
#include "lib/core_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <qrcodegen.hpp>

namespace tavelle::adb {
namespace {

constexpr int kQuietZone = 4;
constexpr int kMinImagePixels = 240;

}  // namespace

// Each call advances the state and returns it multiplied by a constant. A state of zero would stay
// zero, since shifting and xoring zero changes nothing.
std::uint64_t Xorshift64Star::next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
}

char Xorshift64Star::next_char() {
    // Drops the low 33 bits and picks from the upper 31, the better mixed part of this generator's
    // output.
    return kPairingAlphabet[(next() >> 33) % kPairingAlphabet.size()];
}

std::uint64_t qr_seed(std::uint64_t unix_nanos, std::uint32_t pid) {
    // The multiplier is odd, so different pids always give different products, and processes
    // starting at the same nanosecond still get different seeds.
    return unix_nanos ^ (static_cast<std::uint64_t>(pid) * 0x9E3779B97F4A7C15ULL);
}

std::string qr_payload(std::string_view name, std::string_view password) {
    // Values are inserted unescaped, so they must not contain the format's own separators, such as
    // a semicolon.
    return fmt::format("WIFI:T:ADB;S:{};P:{};;", name, password);
}

std::expected<std::string, std::string> qr_svg(std::string_view payload) {
    try {
        const std::string text(payload);
        // encodeText would raise the level to Q or H whenever the data still fits the same
        // version; the level stays M (boostEcl false), the smallest version that holds the data.
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
            qrcodegen::QrSegment::makeSegments(text.c_str()), qrcodegen::QrCode::Ecc::MEDIUM,
            qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION, -1, false);
        const int size = code.getSize();
        const int span = size + 2 * kQuietZone;
        // Rounds up so the image is at least 240 pixels wide with whole-pixel modules: 33 modules
        // plus the margins make 41, giving 6 pixels each and a 246-pixel image.
        const int module = std::max(1, (kMinImagePixels + span - 1) / span);
        const int image = span * module;

        std::string path;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                if (!code.getModule(x, y)) continue;
                // Each dark module becomes a closed square in one shared path, shifted by the
                // quiet zone.
                fmt::format_to(std::back_inserter(path), "M{},{}h{}v{}h-{}z",
                               (x + kQuietZone) * module, (y + kQuietZone) * module, module, module,
                               module);
            }
        }
        return fmt::format(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" "
            "height=\"{0}\" viewBox=\"0 0 {0} {0}\">\n"
            "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#fff\"/>\n"
            "<path d=\"{1}\" fill=\"#000\" shape-rendering=\"crispEdges\"/>\n"
            "</svg>\n",
            image, path);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string(texts::kQrNotDrawn));
    }
}

std::expected<QrPairing, std::string> make_qr_pairing(std::uint64_t seed) {
    Xorshift64Star rng(seed);
    QrPairing pairing;
    pairing.name = "Tavelle-";
    // Name and password come from one sequence, so the draw order is part of what a given seed
    // produces.
    for (int i = 0; i < 6; ++i)
        pairing.name.push_back(rng.next_char());
    for (int i = 0; i < 12; ++i)
        pairing.password.push_back(rng.next_char());
    auto svg = qr_svg(qr_payload(pairing.name, pairing.password));
    if (!svg) return std::unexpected(std::move(svg.error()));
    pairing.svg = std::move(*svg);
    return pairing;
}

nlohmann::ordered_json to_json(const QrPairing& pairing) {
    nlohmann::ordered_json j;
    j["svg"] = pairing.svg;
    j["name"] = pairing.name;
    j["password"] = pairing.password;
    return j;
}

}  // namespace tavelle::adb
