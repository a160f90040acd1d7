// The shell lines of the icon commands, and the wizard's side of a group listing's greps.
#include "icons/icon_lines.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <random>

#include "adb/owner_user.hpp"
#include "adb/quote.hpp"
#include "icons/icon_readers.hpp"
#include "lib/text.hpp"

namespace tavelle::icons {

namespace {

// Lines of `before ITEMS after`, each within kMaxShellLine and holding at most `most` items, with
// how many items each holds. An item too long even alone gets a line of its own (adb then refuses
// it, as it would the one-app chain's line).
ShellLines pack_lines(const std::vector<std::string>& items, std::string_view before,
                      std::string_view after, std::size_t most) {
    ShellLines lines;
    std::string words;
    std::size_t count = 0;
    auto flush = [&] {
        if (count == 0) return;
        lines.emplace_back(fmt::format("{}{}{}", before, words, after), count);
        words.clear();
        count = 0;
    };
    for (const auto& item : items) {
        if (count > 0 && (count == most || before.size() + words.size() + 1 + item.size() +
                                                   after.size() > kMaxShellLine)) {
            flush();
        }
        if (count > 0) words += ' ';
        words += item;
        ++count;
    }
    flush();
    return lines;
}

// The lines of `listing` that `grep -iE pattern` keeps: every byte one character, ASCII letters
// matched in either case, as grep does in the phone's C locale.
RE2::Options grep_options() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    return options;
}

// Compiled once: every APK of every group is read through both.
const RE2& launcher_icon_filter() {
    static const RE2 re(kLauncherIconFilter, grep_options());
    return re;
}
const RE2& density_filter() {
    static const RE2 re(kDensityFilter, grep_options());
    return re;
}

std::string grep_lines(std::string_view listing, const RE2& re) {
    std::string kept;
    for (auto line : split_lines(listing)) {
        if (!line.empty() && RE2::PartialMatch(line, re)) kept.append(line).append("\n");
    }
    return kept;
}

}  // namespace

std::string apk_paths_line(std::string_view package) {
    return fmt::format("pm path {} {}", adb::kForOwner, adb::shell_quote(package));
}

std::string candidates_line(std::string_view apk, std::string_view filter) {
    return fmt::format("unzip -l {} 2>/dev/null | grep -iE {} | grep -i {}", adb::shell_quote(apk),
                       adb::shell_quote(filter), adb::shell_quote("\\.png"));
}

std::string icon_line(std::string_view apk, std::string_view entry) {
    return fmt::format("unzip -p {} {} 2>/dev/null | head -c {} | base64", adb::shell_quote(apk),
                       adb::shell_quote(entry), kMaxIconBytes);
}

std::string fresh_mark() {
    static thread_local std::mt19937_64 bits(std::random_device{}());
    return fmt::format("tavelle-icons:{:016x}{:016x}", bits(), bits());
}

// For each APK one section: the lines of its `unzip -l` that name a PNG. One grep serves the
// whole line; it keeps the marker lines too, which no `unzip -l` line can forge (each starts with
// the entry's size). The launcher-icon and density filters are applied here, line by line, as
// the one-app chain's two greps apply them on the phone.
ShellLines listing_lines(const std::vector<std::string>& apks, std::string_view mark,
                         std::size_t most) {
    std::vector<std::string> words;
    for (const auto& apk : apks) words.push_back(adb::shell_quote(apk));
    auto before = fmt::format("m={}; i=0; for a in ", adb::shell_quote(mark));
    auto after = fmt::format(
        "; do echo \"$m $i\"; unzip -l \"$a\" 2>/dev/null; i=$((i+1)); done | grep -i -e \"^$m \" "
        "-e {}; echo \"$m end\"",
        adb::shell_quote("\\.png"));
    return pack_lines(words, before, after, most);
}

// One section per (APK, entry): the entry's bytes, each after a marker line of its own, the whole
// stream through one base64 (one process fewer per icon than each entry on its own).
ShellLines fetch_lines(const std::vector<std::pair<std::string, std::string>>& entries,
                       std::string_view mark, std::size_t most) {
    std::vector<std::string> words;
    for (const auto& [apk, entry] : entries) {
        words.push_back(fmt::format("{} {}", adb::shell_quote(apk), adb::shell_quote(entry)));
    }
    auto before = fmt::format("m={}; i=0; set --", adb::shell_quote(mark));
    auto after = fmt::format(
        "; {{ while [ $# -ge 2 ]; do printf '\\n%s %s\\n' \"$m\" \"$i\"; unzip -p \"$1\" \"$2\" "
        "2>/dev/null | head -c {}; i=$((i+1)); shift 2; done; printf '\\n%s end\\n' \"$m\"; }} | "
        "base64",
        kMaxIconBytes);
    return pack_lines(words, before + " ", after, most);
}

std::string grep_launcher_icons(std::string_view listing) {
    return grep_lines(listing, launcher_icon_filter());
}

std::string grep_densities(std::string_view listing) {
    return grep_lines(listing, density_filter());
}

bool is_whole_png(std::string_view bytes) {
    return is_png(bytes) && bytes.size() < kMaxIconBytes;
}

std::optional<std::string> png_from_base64(std::string_view text) {
    auto png = decode_base64(text);
    if (!png || !is_whole_png(*png)) return std::nullopt;
    return png;
}

}  // namespace tavelle::icons
