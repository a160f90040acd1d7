// The names file's two formats: the escaped lines written now, and the bare lines of earlier
// runs, which a phone may still hold in a backup folder.
#include "accounts/name_record.hpp"

#include <algorithm>
#include <set>

#include "lib/text.hpp"

namespace tavelle::accounts {

namespace {

constexpr std::string_view kHeader = "tavelle-names 2";
constexpr std::string_view kNamePrefix = "name ";
constexpr std::string_view kHex = "0123456789ABCDEF";

bool escaped(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%' || c == '\'';
}

int hex_value(char c) {
    auto at = kHex.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Collects names as a file gives them: valid UTF-8, cut, each once, kMaxNames at most.
struct Names {
    std::vector<std::string> kept;
    std::set<std::string, std::less<>> seen;
    std::size_t left_out = 0;
    std::size_t cut = 0;

    void add(std::string_view raw) {
        if (raw.empty()) return;
        std::string name = cut_name(is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw));
        if (name != raw) ++cut;
        if (seen.contains(name)) return;
        if (kept.size() == kMaxNames) {
            ++left_out;
            return;
        }
        seen.insert(name);
        kept.push_back(std::move(name));
    }
};

}  // namespace

std::string cut_name(std::string_view name) {
    if (name.size() <= kMaxNameBytes) return std::string(name);
    std::size_t end = kMaxNameBytes;
    // Back to the first byte of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

std::string encode_name(std::string_view name) {
    std::string line(kNamePrefix);
    line.reserve(kNamePrefix.size() + name.size());
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (escaped(c)) {
            line += '%';
            line += kHex[c >> 4];
            line += kHex[c & 0x0F];
        } else {
            line += ch;
        }
    }
    return line;
}

std::optional<std::string> decode_name_line(std::string_view line) {
    if (!line.starts_with(kNamePrefix)) return std::nullopt;
    line.remove_prefix(kNamePrefix.size());
    std::string name;
    name.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c != '%') {
            if (escaped(c)) return std::nullopt;
            name += line[i];
            continue;
        }
        if (i + 2 >= line.size()) return std::nullopt;
        int high = hex_value(line[i + 1]);
        int low = hex_value(line[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // Only what encode_name escapes is escaped: each name has one line.
        auto byte = static_cast<unsigned char>(high * 16 + low);
        if (!escaped(byte)) return std::nullopt;
        name += static_cast<char>(byte);
        i += 2;
    }
    return name;
}

NameRecord make_name_record(const std::vector<std::string>& names) {
    Names collected;
    for (const auto& name : names) collected.add(name);
    NameRecord record;
    record.lines = {"", std::string(kHeader)};
    for (const auto& name : collected.kept) record.lines.push_back(encode_name(name));
    record.names = std::move(collected.kept);
    record.left_out = collected.left_out;
    record.cut = collected.cut;
    return record;
}

std::optional<std::vector<std::string>> parse_account_names(std::string_view answer) {
    // Lines end in "\n" or "\r\n" (a shell without shell_v2 may add the "\r").
    std::vector<std::string_view> lines = split_lines(answer);
    // The final line break ends the last line rather than starting an empty one.
    if (lines.back().empty()) lines.pop_back();
    for (auto& line : lines) {
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    // The file is what stands between the first begin line and the last end line: a name of
    // the earlier format may read like a marker.
    auto begin = std::find(lines.begin(), lines.end(), kNamesBegin);
    auto end = std::find(lines.rbegin(), lines.rend(), kNamesEnd);
    if (begin == lines.end() || end == lines.rend() || end.base() - 1 <= begin) {
        return std::nullopt;
    }
    auto first = begin + 1;
    auto last = end.base() - 1;
    Names names;
    if (last - first >= 2 && first->empty() && *(first + 1) == kHeader) {
        for (auto it = first + 2; it != last; ++it) {
            if (auto name = decode_name_line(*it)) names.add(*name);
        }
    } else {
        // The earlier format: every line a name as it was; the blank echo (or the lone line of a
        // file without names) is none.
        for (auto it = first; it != last; ++it) names.add(*it);
    }
    return std::move(names.kept);
}

}  // namespace tavelle::accounts
