// The icon readers: what the phone prints for icons, read without adb.
#include "icons/icon_readers.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/text.hpp"

namespace tavelle::icons {

namespace {

// Best first, and the order also keeps the substring search right: "xxxhdpi" contains "xxhdpi",
// "xhdpi" and "hdpi", so a shorter word put earlier would claim the paths of a better density.
constexpr std::array<std::string_view, 6> kDensities = {"xxxhdpi", "xxhdpi", "xhdpi",
                                                        "hdpi",    "mdpi",   "anydpi"};
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The length check must come first: for a shorter word `size() - 4` would wrap round and `substr`
// would throw.
bool ends_with_png(std::string_view word) {
    return word.size() >= 4 && to_lower_ascii(word.substr(word.size() - 4)) == ".png";
}

}  // namespace

std::string cache_file_name(std::string_view package) {
    std::string name;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(package.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(package.data());
    while (i < length) {
        std::int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past one whole character and sets `c` negative where the bytes are not valid
        // UTF-8, so a malformed sequence becomes '_' below.
        U8_NEXT(bytes, i, length, c);
        if (c == '.' || (c >= 0 && u_isalnum(c))) {
            // Copies the source bytes from `start` to the new `i`, so a letter of several bytes
            // stays intact. A '/' is no letter or digit and becomes '_', which keeps the result a
            // single path component.
            name.append(package.substr(start, i - start));
        } else {
            name += '_';
        }
    }
    return name + ".png";
}

// `unzip -l base.apk | grep -iE 'ic_launcher|...' | grep -i '\.png'` prints lines such as
//      5126  2009-01-01 00:00   res/mipmap-xxxhdpi-v4/ic_launcher.png
std::vector<std::string> parse_candidates(std::string_view listing) {
    std::vector<std::string> candidates;
    if (is_blank(listing)) return candidates;
    for (auto raw : split_lines(listing)) {
        // `line` and `word` are views into this string, so it must live until the candidate has
        // been copied.
        const std::string text = utf8_lossy(raw);
        auto line = trim(text);
        if (line.empty()) continue;
        auto blank = std::find_if(line.rbegin(), line.rend(), is_ascii_space);
        // `rend() - blank` is the index just after the last blank: in "5126 a.png" the blank is at
        // 4 and the word starts at 5. With no blank it is 0 and the whole line is the word.
        std::string_view word = line.substr(static_cast<std::size_t>(line.rend() - blank));
        if (ends_with_png(word)) candidates.emplace_back(word);
    }
    // `unique` drops only neighbouring repeats, so the sort must come first. It also settles which
    // path `choose_candidate` takes among several of one density.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

std::string choose_candidate(const std::vector<std::string>& candidates) {
    // Densities form the outer loop, so a better density wins wherever its path stands in the
    // list.
    for (auto density : kDensities) {
        for (const auto& path : candidates) {
            if (to_lower_ascii(path).find(density) != std::string::npos) return path;
        }
    }
    return candidates.empty() ? std::string() : candidates.front();
}

std::optional<std::string> decode_base64(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    int padding = 0;
    for (char c : text) {
        if (is_ascii_space(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;  // data after padding
        auto value = kBase64Alphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        // Bits already written out may fall off the top of `buffer`; at most the low 12 are still
        // needed here. "QQ==" gives 16, then 16 * 64 + 16 = 1040; shifted right by 4 that is 65,
        // "A", with 4 bits left over.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Leftover bits must be what padding accounts for: 0 (no padding), 2 ("="), 4 ("==").
    if (padding > 2 || (bits == 0 && padding != 0) || (bits == 2 && padding != 1) ||
        (bits == 4 && padding != 2) || bits == 6) {
        return std::nullopt;
    }
    return bytes;
}

std::string encode_base64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as `i + 2 < size` because `size - 2` would wrap for inputs under two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Going through `uint8_t` keeps a byte of 0x80 or more from being sign-extended over its
        // neighbours' bits.
        std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                          (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                          std::uint32_t(std::uint8_t(bytes[i + 2]));
        text += kBase64Alphabet[(n >> 18) & 63];
        text += kBase64Alphabet[(n >> 12) & 63];
        text += kBase64Alphabet[(n >> 6) & 63];
        text += kBase64Alphabet[n & 63];
    }
    // One or two bytes remain; the missing ones count as zero bits and show as '='. "A" (0x41)
    // gives 16 and 16, so "QQ==".
    if (i < bytes.size()) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        text += kBase64Alphabet[(n >> 18) & 63];
        text += kBase64Alphabet[(n >> 12) & 63];
        text += i + 1 < bytes.size() ? kBase64Alphabet[(n >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

bool is_png(std::string_view bytes) {
    return bytes.size() >= kPngSignature.size() && bytes.starts_with(kPngSignature);
}

std::string png_data_uri(std::string_view png) {
    return "data:image/png;base64," + encode_base64(png);
}

PackagePaths parse_package_paths(std::string_view listing) {
    PackagePaths paths;
    for (const auto& value : package_lines(listing)) {
        // The last '=' divides path from package, so "/data/app/x==/base.apk=com.a" keeps both
        // signs in its path.
        auto equals = value.rfind('=');
        if (equals == std::string::npos) continue;
        auto path = trim(std::string_view(value).substr(0, equals));
        auto package = trim(std::string_view(value).substr(equals + 1));
        if (path.empty() || package.empty()) continue;
        // `emplace` leaves an existing entry alone, which is what makes a package's first line
        // win.
        paths.emplace(std::string(package), std::string(path));
    }
    return paths;
}

std::optional<std::vector<std::string>> split_marked(std::string_view output,
                                                     std::string_view mark, std::size_t count) {
    std::vector<std::string> sections;
    const std::string end_line = fmt::format("{} end", mark);
    for (auto line : split_lines(output)) {
        auto bare = line;
        // A carriage return is dropped only for the marker comparison; the section receives `line`
        // itself.
        if (bare.ends_with('\r')) bare.remove_suffix(1);
        if (bare.starts_with(mark)) {
            if (bare == end_line) {
                // Returns at the end marker, so whatever follows it is not looked at.
                if (sections.size() != count) return std::nullopt;
                return sections;
            }
            // The number of sections so far is the next number expected, so a skipped, repeated or
            // malformed marker refuses the whole answer.
            if (bare != fmt::format("{} {}", mark, sections.size())) return std::nullopt;
            sections.emplace_back();
            continue;
        }
        // Text before the first marker belongs to no app.
        if (!sections.empty()) sections.back().append(line).append("\n");
    }
    return std::nullopt;  // no end: the answer was cut
}

std::optional<std::vector<std::string>> split_marked_bytes(std::string_view bytes,
                                                           std::string_view mark,
                                                           std::size_t count) {
    std::vector<std::string> sections;
    // The newline before a marker is part of `head`, so it is not counted as the last byte of the
    // section before it.
    const std::string head = fmt::format("\n{} ", mark);
    if (!bytes.starts_with(head)) return std::nullopt;
    std::size_t at = 0;
    for (;;) {
        const auto label_start = at + head.size();
        const auto eol = bytes.find('\n', label_start);
        if (eol == std::string_view::npos) return std::nullopt;
        const auto label = bytes.substr(label_start, eol - label_start);
        if (label == "end") {
            if (sections.size() != count || eol + 1 != bytes.size()) return std::nullopt;
            return sections;
        }
        if (label != std::to_string(sections.size())) return std::nullopt;
        // The search starts right after the label's newline, so an empty section is found too:
        // there `next` equals `eol + 1` and the piece has length 0.
        const auto next = bytes.find(head, eol + 1);
        if (next == std::string_view::npos) return std::nullopt;
        sections.emplace_back(bytes.substr(eol + 1, next - eol - 1));
        at = next;
    }
}

}  // namespace tavelle::icons
