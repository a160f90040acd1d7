// Icon extraction. The phone does the work: `pm path` finds the APK, `unzip -l` lists its PNG
// launcher icons, `unzip -p | base64` sends the chosen one as text, since adb's output is text.
#include "icons/icons.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "adb/quote.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"

namespace tavelle::icons {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kDensities = {"xxxhdpi", "xxhdpi", "xhdpi",
                                                        "hdpi",    "mdpi",   "anydpi"};
constexpr std::string_view kLauncherIconFilter = "ic_launcher|mipmap.*icon|drawable.*icon";
constexpr std::string_view kDensityFilter = "mipmap-[a-z]*hdpi|mipmap-anydpi";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool ends_with_png(std::string_view word) {
    return word.size() >= 4 && to_lower_ascii(word.substr(word.size() - 4)) == ".png";
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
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
        U8_NEXT(bytes, i, length, c);
        if (c == '.' || (c >= 0 && u_isalnum(c))) {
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
        const std::string text = utf8_lossy(raw);
        auto line = trim(text);
        if (line.empty()) continue;
        auto blank = std::find_if(line.rbegin(), line.rend(), is_ascii_space);
        std::string_view word = line.substr(static_cast<std::size_t>(line.rend() - blank));
        if (ends_with_png(word)) candidates.emplace_back(word);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

std::string choose_candidate(const std::vector<std::string>& candidates) {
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
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                          (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                          std::uint32_t(std::uint8_t(bytes[i + 2]));
        text += kBase64Alphabet[(n >> 18) & 63];
        text += kBase64Alphabet[(n >> 12) & 63];
        text += kBase64Alphabet[(n >> 6) & 63];
        text += kBase64Alphabet[n & 63];
    }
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

IconExtractor::IconExtractor(adb::AdbRunner& runner, fs::path exe_dir)
    : runner_(runner), exe_dir_(std::move(exe_dir)) {}

std::optional<fs::path> IconExtractor::cache_path(std::string_view package) const {
    if (exe_dir_.empty()) return std::nullopt;
    return exe_dir_ / kCacheFolder / cache_file_name(package);
}

void IconExtractor::remember(const std::string& package, std::optional<std::string> uri) {
    std::lock_guard lock(mutex_);
    memory_[package] = std::move(uri);
}

asio::awaitable<std::optional<std::string>> IconExtractor::extract_app_icon(std::string serial,
                                                                            std::string package) {
    {
        std::lock_guard lock(mutex_);
        auto known = memory_.find(package);
        if (known != memory_.end()) co_return known->second;
    }
    // The disk cache is read before waiting for a permit, so cached icons come at once even while
    // three extractions are under way. Its files are served as they are.
    if (auto file = cache_path(package)) {
        if (auto cached = read_file(*file)) {
            auto uri = png_data_uri(*cached);
            remember(package, uri);
            co_return uri;
        }
    }
    std::optional<std::string> png;
    {
        auto permit = co_await extractions_.acquire();
        png = co_await extract_png(serial, package);
    }
    if (!png) {
        remember(package, std::nullopt);
        co_return std::nullopt;
    }
    if (auto file = cache_path(package)) {
        std::error_code ec;
        fs::create_directories(file->parent_path(), ec);
        if (!ec) (void)write_file_atomic(*file, *png);
    }
    auto uri = png_data_uri(*png);
    remember(package, uri);
    co_return uri;
}

// `pm path com.whatsapp` prints one line per APK file, base first:
//   package:/data/app/~~Xy==/com.whatsapp-1/base.apk
//   package:/data/app/~~Xy==/com.whatsapp-1/split_config.xxhdpi.apk
asio::awaitable<std::optional<std::string>> IconExtractor::extract_png(const std::string& serial,
                                                                       const std::string& package) {
    auto paths = co_await runner_.adb_shell(
        serial, fmt::format("pm path {}", adb::shell_quote(package)), 15);
    if (!paths) co_return std::nullopt;
    auto apks = package_lines(*paths);
    if (apks.empty()) co_return std::nullopt;
    const std::string apk = apks.front();

    auto candidates = co_await list_candidates(serial, apk, kLauncherIconFilter);
    if (candidates.empty()) candidates = co_await list_candidates(serial, apk, kDensityFilter);
    if (candidates.empty()) co_return std::nullopt;
    auto entry = choose_candidate(candidates);

    auto text = co_await runner_.adb_shell(
        serial,
        fmt::format("unzip -p {} {} 2>/dev/null | base64", adb::shell_quote(apk),
                    adb::shell_quote(entry)),
        20);
    if (!text) co_return std::nullopt;
    auto png = decode_base64(*text);
    if (!png || !is_png(*png)) co_return std::nullopt;
    co_return png;
}

asio::awaitable<std::vector<std::string>> IconExtractor::list_candidates(const std::string& serial,
                                                                         const std::string& apk,
                                                                         std::string_view filter) {
    auto listing = co_await runner_.adb_shell(
        serial,
        fmt::format("unzip -l {} 2>/dev/null | grep -iE {} | grep -i {}", adb::shell_quote(apk),
                    adb::shell_quote(filter), adb::shell_quote("\\.png")),
        20);
    if (!listing) co_return std::vector<std::string>{};
    co_return parse_candidates(*listing);
}

}  // namespace tavelle::icons
