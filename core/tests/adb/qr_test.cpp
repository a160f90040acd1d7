/*
 * Checks the pairing code from random seed to scannable picture, largely against evidence produced
 * outside the tested code. The early tests hold the generator, the seed mix, and the name,
 * password, payload and JSON built from them to fixed values and to a second generator written
 * here. The later ones treat the SVG as text: helpers parse the squares out of its path, rebuild
 * the module grid and decode the format bits to check size, quiet zone and error correction level.
 * The last test passes the SVG through external programs and compares the scanned text with the
 * payload; it is skipped when they are not installed.
 */
#include "adb/qr.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace tavelle::adb {
namespace {

// Exactly 32 characters, so a 5-bit index reaches each of them and cannot run past the end; I, O,
// 0 and 1 are absent. The order matters too, because reference_chars indexes into it.
constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Reference xorshift64* written out from the definition, independent of the class under test.
std::string reference_chars(std::uint64_t seed, int skip, int count) {
    // A zero state would stay zero through the shifts and xors and yield nothing but 'A', so
    // callers pass nonzero seeds.
    std::uint64_t s = seed;
    std::string out;
    for (int i = 0; i < skip + count; ++i) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        const std::uint64_t value = s * 0x2545F4914F6CDD1DULL;
        // Skipped draws still advance the state, so a skip of 6 returns what follows the first six
        // characters. The index is bits 33 to 37 of the product: for seed 1 the first product is
        // 0x47E4CE4B896CDD1D, those bits are 5, and the character is 'F'.
        if (i >= skip) out.push_back(kAlphabet[(value >> 33) & 31]);
    }
    return out;
}

TEST(Xorshift64Star, KnownOutputs) {
    // First outputs for seed 1, from an independent implementation.
    Xorshift64Star rng(1);
    // Compares all 64 bits, since a drawn character depends on just five of them and would not
    // reveal an error in the rest.
    EXPECT_EQ(rng.next(), 0x47E4CE4B896CDD1DULL);
    EXPECT_EQ(rng.next(), 0xABCFA6A8E079651DULL);
    EXPECT_EQ(rng.next(), 0xB9D10D8FEB731F57ULL);
}

TEST(Xorshift64Star, KnownFirstCharactersForFixedSeeds) {
    // Worked out with an independent implementation of the generator and the alphabet.
    struct Case {
        std::uint64_t seed;
        std::string_view first18;
    };
    // Eighteen characters are what one pairing uses: six for the name, then twelve for the
    // password.
    const Case cases[] = {
        {1, "FWHS2FN6T62Z22E7C5"},
        {42, "5KS3MTVPU5D3SSRC2X"},
        {0xDEADBEEFCAFEF00DULL, "B5WYSMKRM48DMBU8RK"},
        {0xFFFFFFFFFFFFFFFFULL, "UN3Q9HKFB5H3NTYGKP"},
        {0x9E3779B97F4A7C15ULL, "T6BDUHEHKC42MTKMTA"},
    };
    for (const Case& c : cases) {
        Xorshift64Star rng(c.seed);
        std::string drawn;
        for (int i = 0; i < 18; ++i)
            drawn.push_back(rng.next_char());
        EXPECT_EQ(drawn, c.first18) << "seed " << c.seed;
    }
}

TEST(QrSeed, MixesPidIntoTheClockWithWrapping) {
    struct Case {
        std::uint64_t nanos;
        std::uint32_t pid;
        std::uint64_t seed;
    };
    // The last case tells xor from addition: all ones xor the constant is its complement,
    // 0x61C8864680B583EA, while a sum would wrap to 0x9E3779B97F4A7C14.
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
    // Two processes reading the same clock value must still get different seeds, even with
    // neighbouring pids.
    EXPECT_NE(qr_seed(1'700'000'000'000'000'000ULL, 4242),
              qr_seed(1'700'000'000'000'000'000ULL, 4243));
}

TEST(QrPairing, NameAndPasswordFollowTheGenerator) {
    for (const std::uint64_t seed : {42ULL, 1ULL, 0xDEADBEEFCAFEF00DULL}) {
        const auto pairing = make_qr_pairing(seed);
        ASSERT_TRUE(pairing.has_value()) << pairing.error();
        // Name and password come from one generator run, in this order: draws 0 to 5 make the
        // name, draws 6 to 17 the password. Drawing the password first, or reseeding between them,
        // would fail here.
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
        // The clock value moves by one nanosecond per round while the pid stays fixed, so the
        // seeds are close together but never equal.
        const auto pairing = make_qr_pairing(qr_seed(1'700'000'000'000'000'000ULL + i, 1000));
        ASSERT_TRUE(pairing.has_value()) << pairing.error();
        ASSERT_EQ(pairing->name.size(), 14u);
        ASSERT_TRUE(pairing->name.starts_with("Tavelle-"));
        ASSERT_EQ(pairing->password.size(), 12u);
        // The prefix "Tavelle-" is 8 characters long; what remains is the 6 drawn characters of
        // the name.
        const std::string chars = pairing->name.substr(8) + pairing->password;
        for (char c : chars)
            ASSERT_NE(kAlphabet.find(c), std::string_view::npos) << chars;
        names.insert(pairing->name);
    }
    // Allows up to three repeated names among the 64. The seeds are fixed, so the outcome is the
    // same on every run.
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
    // Compares the serialized text, because comparing parsed objects could hide a change in key
    // order.
    EXPECT_EQ(to_json(p).dump(),
              R"({"svg":"<svg/>","name":"Tavelle-ABCDEF","password":"GHJKLMNPQRST"})");
}

// Reads the drawn squares back out of the path: "M<x>,<y>h<m>v<m>h-<m>z" each.
struct Squares {
    int count = 0;
    // The starting values lie outside any real coordinate, so the first square replaces them all.
    // The maxima hold the left and top edges of squares, not their far edges.
    int min_x = 1 << 30, min_y = 1 << 30, max_x = -1, max_y = -1;
    // Stays true when no square is read, so callers must check count as well.
    bool uniform = true;
};

Squares read_squares(const std::string& svg, int module) {
    Squares s;
    std::string d;
    EXPECT_TRUE(RE2::PartialMatch(svg, R"re(<path d="([^"]*)")re", &d));
    re2::StringPiece input(d);
    int x = 0, y = 0, a = 0, b = 0, c = 0;
    static const RE2 square(R"(M(\d+),(\d+)h(\d+)v(\d+)h-(\d+)z)");
    // Consume matches only at the front of the input and advances past each match, so the loop
    // stops at the first text that is not a well-formed square. What is left over is reported
    // below.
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
        int module_px;              // ceil(240 / (modules + 8))
        int image_px;               // (modules + 8) * module_px
    };
    // Versions have 17 + 4 * version modules per side, and rounding up keeps the image at 240
    // pixels or more. For the pairing payload: 33 + 8 = 41, 240 / 41 rounds up to 6, and 41 * 6 =
    // 246.
    const Case cases[] = {
        {10, 9, 261},    // version 1, 21 modules
        {30, 7, 259},    // version 3, 29 modules
        {44, 6, 246},    // version 4, 33 modules: the size of every pairing payload
        {200, 4, 260},   // version 10, 57 modules
        {2000, 2, 354},  // version 38, 169 modules
    };
    for (const Case& c : cases) {
        const std::string payload(c.payload_bytes, 'a');
        const auto svg = qr_svg(payload);
        ASSERT_TRUE(svg.has_value()) << svg.error();
        const std::string px = std::to_string(c.image_px);
        EXPECT_NE(svg->find("width=\"" + px + "\" height=\"" + px + "\""), std::string::npos)
            << c.payload_bytes;
        EXPECT_NE(svg->find("viewBox=\"0 0 " + px + " " + px + "\""), std::string::npos);
        EXPECT_NE(svg->find(R"(fill="#fff")"), std::string::npos);
        EXPECT_NE(svg->find(R"(fill="#000")"), std::string::npos);
        EXPECT_NE(svg->find(R"(shape-rendering="crispEdges")"), std::string::npos);
        EXPECT_TRUE(svg->ends_with("</svg>\n"));

        const Squares s = read_squares(*svg, c.module_px);
        EXPECT_GT(s.count, 0);
        EXPECT_TRUE(s.uniform);
        // The finder patterns touch all four edges of the symbol: the quiet zone is exactly 4
        // modules on every side.
        EXPECT_EQ(s.min_x, 4 * c.module_px);
        EXPECT_EQ(s.min_y, 4 * c.module_px);
        // One module is added because max_x is a left edge. For the 261 pixel image, the last
        // square starts at 216 and ends at 225, which is 261 - 36.
        EXPECT_EQ(s.max_x + c.module_px, c.image_px - 4 * c.module_px);
        EXPECT_EQ(s.max_y + c.module_px, c.image_px - 4 * c.module_px);
    }
}

// The symbol as the SVG draws it: modules[y][x] is true for a dark module.
std::vector<std::vector<bool>> read_modules(const std::string& svg) {
    int image = 0;
    EXPECT_TRUE(RE2::PartialMatch(svg, R"re(width="(\d+)")re", &image));
    std::string d;
    EXPECT_TRUE(RE2::PartialMatch(svg, R"re(<path d="([^"]*)")re", &d));
    re2::StringPiece input(d);
    static const RE2 square(R"(M(\d+),(\d+)h(\d+)v\d+h-\d+z)");
    std::vector<std::array<int, 3>> squares;
    int x = 0, y = 0, px = 0;
    while (RE2::Consume(&input, square, &x, &y, &px))
        squares.push_back({x, y, px});
    // An empty grid signals failure to the caller: no squares were found, or the image is not a
    // whole number of modules wide.
    if (squares.empty() || image % squares[0][2] != 0) return {};
    const int module = squares[0][2];
    // Takes off the 4-module quiet zone on both sides: 246 / 6 - 8 = 33.
    const int size = image / module - 8;
    std::vector<std::vector<bool>> modules(size, std::vector<bool>(size, false));
    for (const auto& [sx, sy, spx] : squares) {
        const int mx = sx / module - 4;
        const int my = sy / module - 4;
        // Squares outside the symbol are dropped instead of written out of bounds. With 6 pixel
        // modules, x = 24 is column 0.
        if (mx >= 0 && my >= 0 && mx < size && my < size) modules[my][mx] = true;
    }
    return modules;
}

// The level a QR symbol was encoded at, read from its format information (ISO/IEC 18004, 7.9):
// 15 bits drawn twice, beside the top-left finder and split between the other two. After
// removing the mask 101010000010010, the two highest bits name the level (M is 00, L 01, H 10,
// Q 11) and the last ten are a BCH(15,5) check over the first five.
struct FormatInfo {
    // If the grid is too small to read, both copies stay at -1 and compare equal; check_ok, still
    // false, is what makes the caller's test fail.
    int first_copy = -1;
    int second_copy = -1;
    bool check_ok = false;
    char level = '?';
};

FormatInfo read_format(const std::vector<std::vector<bool>>& m) {
    const int size = static_cast<int>(m.size());
    FormatInfo info;
    // 21 modules is the smallest QR symbol; the fixed coordinates below would index outside a
    // smaller grid.
    if (size < 21) return info;
    // Takes x before y, while the grid is stored row first.
    auto dark = [&](int x, int y) { return m[y][x] ? 1 : 0; };
    int first = 0, second = 0;
    // Bit i of the first copy: down column 8 (skipping the timing row), then left along row 8.
    const std::array<std::pair<int, int>, 15> first_at = {{{8, 0},
                                                           {8, 1},
                                                           {8, 2},
                                                           {8, 3},
                                                           {8, 4},
                                                           {8, 5},
                                                           {8, 7},
                                                           {8, 8},
                                                           {7, 8},
                                                           {5, 8},
                                                           {4, 8},
                                                           {3, 8},
                                                           {2, 8},
                                                           {1, 8},
                                                           {0, 8}}};
    for (int i = 0; i < 15; ++i)
        first |= dark(first_at[i].first, first_at[i].second) << i;
    // The second copy: bits 0-7 along row 8 from the right edge, bits 8-14 up column 8 at the
    // bottom.
    for (int i = 0; i < 8; ++i)
        second |= dark(size - 1 - i, 8) << i;
    // Bit 8 sits in row size - 7 and bit 14 in the bottom row. The module just above them, in row
    // size - 8, is not a format bit.
    for (int i = 8; i < 15; ++i)
        second |= dark(8, size - 15 + i) << i;
    info.first_copy = first;
    info.second_copy = second;

    // 0x5412 is the mask given above. Without it, level M with mask pattern 0 would be 15 light
    // modules; drawn, it reads 0x5412 and unmasks to 0.
    const int unmasked = first ^ 0x5412;
    int remainder = unmasked;
    // Binary long division by the generator 0x537, clearing bits 14 down to 10 so that a valid
    // word leaves nothing. An unmasked 0x0537 cancels to 0, whereas a blank format area unmasks to
    // 0x5412 and leaves 0x255.
    for (int bit = 14; bit >= 10; --bit) {
        if (remainder & (1 << bit)) remainder ^= 0x537 << (bit - 10);
    }
    info.check_ok = remainder == 0;
    info.level = "MLHQ"[(unmasked >> 13) & 3];
    return info;
}

TEST(QrSvg, ErrorCorrectionIsLevelM) {
    std::vector<std::string> payloads;
    for (const std::uint64_t seed : {42ULL, 7ULL, 0x0123456789ABCDEFULL, 1ULL}) {
        const auto pairing = make_qr_pairing(seed);
        ASSERT_TRUE(pairing.has_value()) << pairing.error();
        payloads.push_back(qr_payload(pairing->name, pairing->password));
    }
    // An encoder that raises the level whenever capacity is left over would show a higher one than
    // M here.
    payloads.emplace_back("a");                    // room to spare in version 1
    payloads.emplace_back(std::string(200, 'a'));  // a larger version
    for (const auto& payload : payloads) {
        const auto svg = qr_svg(payload);
        ASSERT_TRUE(svg.has_value()) << svg.error();
        const auto modules = read_modules(*svg);
        ASSERT_FALSE(modules.empty()) << payload;
        const FormatInfo format = read_format(modules);
        EXPECT_EQ(format.first_copy, format.second_copy) << payload;
        EXPECT_TRUE(format.check_ok) << payload << ": the format bits do not check";
        EXPECT_EQ(format.level, 'M') << payload;
        // The module beside the bottom-left format copy is always dark.
        EXPECT_TRUE(modules[modules.size() - 8][8]) << payload;
    }
}

TEST(QrSvg, TooLongIsAnErrorValue) {
    // 3000 bytes exceed what the largest QR version can hold at any level, so no choice of version
    // can make this succeed.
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
            // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
            // escaped quote and reopens it: it's becomes 'it'\''s'.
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
    // Separates a shell that could not be started (-1) and death by a signal from a normal exit. A
    // missing program makes the shell exit with 127, which also gives false.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have_program(const char* name) {
    // The lookup exits with a nonzero status when the name is not found, which run turns into
    // false.
    return run({"sh", "-c", std::string("command -v ") + name});
}

TEST(QrSvg, RendersAndScansBackToThePayload) {
    if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is missing";
    if (!have_program("zbarimg")) GTEST_SKIP() << "zbarimg (zbar-tools) is missing";

    testing::TempDir dir;
    for (const std::uint64_t seed : {42ULL, 0x0123456789ABCDEFULL, 7ULL}) {
        const auto pairing = make_qr_pairing(seed);
        ASSERT_TRUE(pairing.has_value()) << pairing.error();
        // The same three paths serve every round. The shell redirect empties decoded.txt before
        // zbarimg starts, so text from an earlier seed cannot satisfy the comparison.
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
        // zbarimg ends its output with a line break that is not part of the payload.
        while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) {
            decoded.pop_back();
        }
        EXPECT_EQ(decoded, qr_payload(pairing->name, pairing->password));
    }
}

}  // namespace
}  // namespace tavelle::adb
