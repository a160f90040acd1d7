#include "device_owner/readbacks.hpp"

#include <algorithm>
#include <set>

#include "lib/text.hpp"

namespace tavelle::device_owner {

namespace {

// No setting this wizard reads back is longer; a longer answer is not one of them.
constexpr std::size_t kLongestSetting = 16 * 1024;

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::size_t indent_of(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// "pkg/.Cls" and "pkg/pkg.Cls" name one component.
std::string full_component(std::string_view component) {
    auto slash = component.find('/');
    if (slash == std::string_view::npos) return std::string(component);
    auto package = component.substr(0, slash);
    auto cls = component.substr(slash + 1);
    if (cls.starts_with('.')) return std::string(package) + "/" + std::string(package) + std::string(cls);
    return std::string(component);
}

}  // namespace

std::string_view readback_name(Readback readback) {
    switch (readback) {
        case Readback::Held: return "held";
        case Readback::NotHeld: return "notHeld";
        case Readback::Unknown: break;
    }
    return "unknown";
}

std::optional<std::string> setting_value(std::string_view output) {
    // Exactly one line: the value and its line feed (a '\r' before it from an old adb's terminal).
    if (!output.ends_with('\n')) return std::nullopt;
    output.remove_suffix(1);
    output = without_cr(output);
    if (output.size() > kLongestSetting) return std::nullopt;
    if (std::any_of(output.begin(), output.end(),
                    [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    if (!is_valid_utf8(output)) return std::nullopt;
    return std::string(output);
}

Readback accessibility_service_listed(std::string_view output, std::string_view service) {
    auto value = setting_value(output);
    if (!value) return Readback::Unknown;
    if (*value == "null" || value->empty()) return Readback::NotHeld;
    const auto wanted = full_component(service);
    const std::string_view list(*value);
    std::size_t from = 0;
    while (from <= list.size()) {
        auto to = list.find(':', from);
        if (to == std::string_view::npos) to = list.size();
        auto component = trim(list.substr(from, to - from));
        if (!component.empty() && full_component(component) == wanted) return Readback::Held;
        from = to + 1;
    }
    return Readback::NotHeld;
}

Readback accessibility_switched_on(std::string_view output) {
    auto value = setting_value(output);
    if (!value) return Readback::Unknown;
    auto v = trim(*value);
    if (v == "1") return Readback::Held;
    if (v == "0" || v == "null") return Readback::NotHeld;
    return Readback::Unknown;
}

Readback install_permission_granted(std::string_view output, std::string_view package,
                                    std::string_view permission) {
    const auto lines = split_lines(output);
    const std::string header = "Package [" + std::string(package) + "]";
    // The package's block inside the "Packages:" section (which ends at the next line that is not
    // indented): the lines after its header that are indented deeper than it.
    bool in_packages = false;
    std::size_t blocks = 0;
    std::size_t block_start = 0;
    std::size_t block_end = 0;
    std::size_t header_indent = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto line = without_cr(lines[i]);
        if (is_blank(line)) continue;
        const auto indent = indent_of(line);
        if (indent == 0) {
            in_packages = line == "Packages:";
            continue;
        }
        if (!in_packages) continue;
        auto text = line.substr(indent);
        if (!text.starts_with(header) || !text.substr(header.size()).starts_with(' ')) continue;
        ++blocks;
        header_indent = indent;
        block_start = i + 1;
        block_end = block_start;
        while (block_end < lines.size()) {
            auto next = without_cr(lines[block_end]);
            if (!is_blank(next) && indent_of(next) <= header_indent) break;
            ++block_end;
        }
    }
    if (blocks != 1) return Readback::Unknown;

    std::size_t parts = 0;
    std::size_t named = 0;
    Readback answer = Readback::NotHeld;
    for (std::size_t i = block_start; i < block_end; ++i) {
        auto line = without_cr(lines[i]);
        if (line.substr(indent_of(line)) != "install permissions:") continue;
        ++parts;
        const auto part_indent = indent_of(line);
        for (std::size_t j = i + 1; j < block_end; ++j) {
            auto entry = without_cr(lines[j]);
            if (is_blank(entry)) continue;
            if (indent_of(entry) <= part_indent) break;
            // "android.permission.WRITE_SECURE_SETTINGS: granted=true, flags=[ USER_SET ]"
            auto text = entry.substr(indent_of(entry));
            const std::string name = std::string(permission) + ": granted=";
            if (!text.starts_with(name)) continue;
            ++named;
            auto rest = text.substr(name.size());
            auto word = rest.substr(0, rest.find(','));
            if (word == "true") {
                answer = Readback::Held;
            } else if (word == "false") {
                answer = Readback::NotHeld;
            } else {
                return Readback::Unknown;
            }
        }
    }
    if (parts > 1 || named > 1) return Readback::Unknown;
    return answer;
}

Readback doze_whitelisted(std::string_view output, std::string_view package) {
    bool all_known = true;
    for (auto raw : split_lines(output)) {
        auto line = trim(without_cr(raw));
        if (line.empty()) continue;
        // KIND,PACKAGE,APPID
        auto first = line.find(',');
        auto second = first == std::string_view::npos ? first : line.find(',', first + 1);
        if (second == std::string_view::npos) {
            all_known = false;
            continue;
        }
        auto kind = line.substr(0, first);
        auto name = line.substr(first + 1, second - first - 1);
        auto app_id = line.substr(second + 1);
        const bool digits = !app_id.empty() && app_id.size() <= 10 &&
                            std::all_of(app_id.begin(), app_id.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if ((kind != "user" && kind != "system" && kind != "system-excidle") || name.empty() ||
            !digits) {
            all_known = false;
            continue;
        }
        if (name == package && kind != "system-excidle") return Readback::Held;
    }
    return all_known ? Readback::NotHeld : Readback::Unknown;
}

Readback allowed_list_matches(const std::optional<std::vector<std::string>>& exported,
                              const std::vector<std::string>& sent) {
    if (!exported) return Readback::Unknown;
    const std::set<std::string> held(exported->begin(), exported->end());
    const std::set<std::string> wanted(sent.begin(), sent.end());
    return held == wanted ? Readback::Held : Readback::NotHeld;
}

}  // namespace tavelle::device_owner
