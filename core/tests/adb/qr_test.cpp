#include "adb/qr.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <qrcodegen.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace tavelle::adb {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Reference xorshift64* written out from the definition, independent of the class under test.
std::string reference_chars(std::uint64_t seed, int skip, int count) {
    std::uint64_t s = seed;
    std::string out;
    for (int i = 0; i < skip + count; ++i) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        const std::uint64_t value = s * 0x2545F4914F6CDD1DULL;
        if (i >= skip) out.push_back(kAlphabet[(value >> 33) & 31]);
    }
    return out;
}

TEST(Xorshift64Star, KnownOutputs) {
    // First outputs for seed 1, from an independent implementation.
    Xorshift64Star rng(1);
    EXPECT_EQ(rng.next(), 0x47E4CE4B896CDD1DULL);
    EXPECT_EQ(rng.next(), 0xABCFA6A8E079651DULL);
    EXPECT_EQ(rng.next(), 0xB9D10D8FEB731F57ULL);
}

TEST(Xorshift64Star, CharactersStayInTheAlphabet) {
    for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
        Xorshift64Star rng(seed * 0x9E3779B97F4A7C15ULL);
        for (int i = 0; i < 20; ++i) {
            const char c = rng.next_char();
            ASSERT_NE(kAlphabet.find(c), std::string_view::npos) << "seed " << seed;
            ASSERT_EQ(std::string_view("IO01").find(c), std::string_view::npos);
        }
    }
}

TEST(QrSeed, MixesPidIntoTheClockWithWrapping) {
    struct Case {
        std::uint64_t nanos;
        std::uint32_t pid;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1'700'000'000'000'000'000ULL, 0, 1'700'000'000'000'000'000ULL},
        {0, 1, 0x9E3779B97F4A7C15ULL},
        {0, 2, 0x3C6EF372FE94F82AULL},  // 2 * constant wraps past 2^64
        {0xFFFFFFFFFFFFFFFFULL, 1, 0x61C8864680B583EAULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qr_seed(c.nanos, c.pid), c.seed) << c.nanos << " " << c.pid;
    }
    EXPECT_NE(qr_seed(1'700'000'000'000'000'000ULL, 4242),
              qr_seed(1'700'000'000'000'000'000ULL, 4243));
}

TEST(QrPairing, NameAndPasswordFollowTheGenerator) {
    for (const std::uint64_t seed : {42ULL, 1ULL, 0xDEADBEEFCAFEF00DULL}) {
        const auto pairing = make_qr_pairing(seed);
        ASSERT_TRUE(pairing.has_value()) << pairing.error();
        EXPECT_EQ(pairing->name, "Tavelle-" + reference_chars(seed, 0, 6));
        EXPECT_EQ(pairing->password, reference_chars(seed, 6, 12));
    }
    // The same vector worked out by hand in an independent implementation.
    const auto fixed = make_qr_pairing(42);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(fixed->name, "Tavelle-5KS3MT");
    EXPECT_EQ(fixed->password, "VPU5D3SSRC2X");
}

TEST(QrPairing, ShapeOverManySeeds) {
    std::set<std::string> names;
    for (std::uint64_t i = 1; i <= 64; ++i) {
        const auto pairing = make_qr_pairing(qr_seed(1'700'000'000'000'000'000ULL + i, 1000));
        ASSERT_TRUE(pairing.has_value()) << pairing.error();
        ASSERT_EQ(pairing->name.size(), 14u);
        ASSERT_TRUE(pairing->name.starts_with("Tavelle-"));
        ASSERT_EQ(pairing->password.size(), 12u);
        const std::string chars = pairing->name.substr(8) + pairing->password;
        for (char c : chars)
            ASSERT_NE(kAlphabet.find(c), std::string_view::npos) << chars;
        names.insert(pairing->name);
    }
    EXPECT_GT(names.size(), 60u);
}

TEST(QrPairing, DifferentSeedsDiffer) {
    const auto a = make_qr_pairing(qr_seed(1'700'000'000'000'000'000ULL, 100));
    const auto b = make_qr_pairing(qr_seed(1'700'000'000'000'000'000ULL, 101));
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_NE(a->name, b->name);
    EXPECT_NE(a->password, b->password);
    EXPECT_NE(a->svg, b->svg);
}

TEST(QrPairing, Payload) {
    EXPECT_EQ(qr_payload("Tavelle-5KS3MT", "VPU5D3SSRC2X"),
              "WIFI:T:ADB;S:Tavelle-5KS3MT;P:VPU5D3SSRC2X;;");
}

TEST(QrPairing, JsonKeysInOrder) {
    const QrPairing p{"<svg/>", "Tavelle-ABCDEF", "GHJKLMNPQRST"};
    EXPECT_EQ(to_json(p).dump(),
              R"({"svg":"<svg/>","name":"Tavelle-ABCDEF","password":"GHJKLMNPQRST"})");
}

// Reads the drawn squares back out of the path: "M<x>,<y>h<m>v<m>h-<m>z" each.
struct Squares {
    int count = 0;
    int min_x = 1 << 30, min_y = 1 << 30, max_x = -1, max_y = -1;
    bool uniform = true;
};

Squares read_squares(const std::string& svg, int module) {
    Squares s;
    std::string d;
    EXPECT_TRUE(RE2::PartialMatch(svg, R"re(<path d="([^"]*)")re", &d));
    re2::StringPiece input(d);
    int x = 0, y = 0, a = 0, b = 0, c = 0;
    static const RE2 square(R"(M(\d+),(\d+)h(\d+)v(\d+)h-(\d+)z)");
    while (RE2::Consume(&input, square, &x, &y, &a, &b, &c)) {
        ++s.count;
        s.uniform = s.uniform && a == module && b == module && c == module;
        s.min_x = std::min(s.min_x, x);
        s.min_y = std::min(s.min_y, y);
        s.max_x = std::max(s.max_x, x);
        s.max_y = std::max(s.max_y, y);
    }
    EXPECT_TRUE(input.empty()) << "unparsed path text: " << input;
    return s;
}

TEST(QrSvg, SizeArithmetic) {
    struct Case {
        std::size_t payload_bytes;  // lower-case letters: byte mode
        int modules;                // symbol size at error correction M
        int module_px;              // ceil(240 / (modules + 8))
        int image_px;
    };
    const Case cases[] = {
        {10, 21, 9, 261},     // version 1
        {30, 29, 7, 259},     // version 3
        {44, 33, 6, 246},     // version 4: the size of every pairing payload
        {200, 57, 4, 260},    // version 10
        {2000, 169, 2, 354},  // version 38
    };
    for (const Case& c : cases) {
        const std::string payload(c.payload_bytes, 'a');
        const auto code =
            qrcodegen::QrCode::encodeText(payload.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
        ASSERT_EQ(code.getSize(), c.modules) << c.payload_bytes;
        int dark = 0;
        for (int y = 0; y < code.getSize(); ++y) {
            for (int x = 0; x < code.getSize(); ++x)
                dark += code.getModule(x, y) ? 1 : 0;
        }

        const auto svg = qr_svg(payload);
        ASSERT_TRUE(svg.has_value()) << svg.error();
        const std::string px = std::to_string(c.image_px);
        EXPECT_NE(svg->find("width=\"" + px + "\" height=\"" + px + "\""), std::string::npos);
        EXPECT_NE(svg->find("viewBox=\"0 0 " + px + " " + px + "\""), std::string::npos);
        EXPECT_NE(svg->find(R"(fill="#fff")"), std::string::npos);
        EXPECT_NE(svg->find(R"(fill="#000")"), std::string::npos);
        EXPECT_NE(svg->find(R"(shape-rendering="crispEdges")"), std::string::npos);
        EXPECT_TRUE(svg->ends_with("</svg>\n"));

        const Squares s = read_squares(*svg, c.module_px);
        EXPECT_EQ(s.count, dark);
        EXPECT_TRUE(s.uniform);
        // The finder patterns touch all four edges of the symbol: the quiet zone is exactly 4
        // modules on every side.
        EXPECT_EQ(s.min_x, 4 * c.module_px);
        EXPECT_EQ(s.min_y, 4 * c.module_px);
        EXPECT_EQ(s.max_x + c.module_px, c.image_px - 4 * c.module_px);
        EXPECT_EQ(s.max_y + c.module_px, c.image_px - 4 * c.module_px);
    }
}

TEST(QrSvg, TooLongIsAnErrorValue) {
    const auto svg = qr_svg(std::string(3000, 'a'));
    ASSERT_FALSE(svg.has_value());
    EXPECT_FALSE(svg.error().empty());
}

// Runs a program with arguments, its output to /dev/null; true when it exits with status 0.
bool run(const std::vector<std::string>& argv, const std::filesystem::path& out = "/dev/null") {
    std::string command;
    for (const std::string& a : argv) {
        command += '\'';
        for (char c : a) {
            if (c == '\'') {
                command += "'\\''";
            } else {
                command += c;
            }
        }
        command += "' ";
    }
    command += "> '" + out.string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe)
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have_program(const char* name) {
    return run({"sh", "-c", std::string("command -v ") + name});
}

TEST(QrSvg, RendersAndScansBackToThePayload) {
    if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is missing";
    if (!have_program("zbarimg")) GTEST_SKIP() << "zbarimg (zbar-tools) is missing";

    testing::TempDir dir;
    for (const std::uint64_t seed : {42ULL, 0x0123456789ABCDEFULL, 7ULL}) {
        const auto pairing = make_qr_pairing(seed);
        ASSERT_TRUE(pairing.has_value()) << pairing.error();
        const auto svg_path = dir / "pairing.svg";
        const auto png_path = dir / "pairing.png";
        const auto text_path = dir / "decoded.txt";
        testing::write_file(svg_path, pairing->svg);
        ASSERT_TRUE(run(
            {"rsvg-convert", "--format=png", "--output=" + png_path.string(), svg_path.string()}))
            << "rsvg-convert could not render:\n"
            << pairing->svg;
        ASSERT_TRUE(run({"zbarimg", "--raw", "-q", png_path.string()}, text_path))
            << "zbarimg found no code";
        std::string decoded = testing::read_file(text_path);
        while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) {
            decoded.pop_back();
        }
        EXPECT_EQ(decoded, qr_payload(pairing->name, pairing->password));
    }
}

}  // namespace
}  // namespace tavelle::adb
