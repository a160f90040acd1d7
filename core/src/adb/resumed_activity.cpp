#include "adb/resumed_activity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "adb/android_names.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {

namespace {

constexpr std::string_view kHeading = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)";
// Lines longer than this are no line of the dump's that we read.
constexpr std::size_t kLongestLine = 4096;

// The markers, in the order they decide.
constexpr std::array<std::string_view, 4> kMarkers = {
    "ResumedActivity: ", "topResumedActivity=", "Resumed: ", "mResumedActivity: "};

bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }

// "com.quendar.launcher/.MainActivity" or "com.quendar.launcher/com.quendar.launcher.Main".
bool is_component(std::string_view text, std::string_view& package) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    package = text.substr(0, slash);
    auto cls = text.substr(slash + 1);
    if (!is_package_name(package)) return false;
    if (cls.starts_with('.')) cls.remove_prefix(1);
    return is_class_name(cls);
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        auto end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// "ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}", nothing after the brace.
std::optional<ResumedActivity> read_record(std::string_view text) {
    constexpr std::string_view kOpen = "ActivityRecord{";
    if (!text.starts_with(kOpen) || !text.ends_with('}')) return std::nullopt;
    auto inside = text.substr(kOpen.size(), text.size() - kOpen.size() - 1);
    if (inside.find_first_of("{}") != std::string_view::npos) return std::nullopt;
    auto words = words_of(inside);
    if (words.size() < 3) return std::nullopt;
    auto id = words[0];
    if (id.empty() || id.size() > 16 || !std::all_of(id.begin(), id.end(), is_hex)) {
        return std::nullopt;
    }
    auto user = words[1];
    if (user.size() < 2 || user.size() > 10 || user[0] != 'u' ||
        !std::all_of(user.begin() + 1, user.end(), is_ascii_digit)) {
        return std::nullopt;
    }
    std::string_view package;
    if (!is_component(words[2], package)) return std::nullopt;
    ResumedActivity read;
    read.kind = ResumedActivity::Kind::Resumed;
    read.record = std::string(id);
    std::from_chars(user.data() + 1, user.data() + user.size(), read.user);
    read.package = std::string(package);
    read.component = std::string(words[2]);
    return read;
}

std::string_view strip(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

bool plain(std::string_view line) {
    return std::none_of(line.begin(), line.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

}  // namespace

ResumedActivity read_resumed_activity(std::string_view dump) {
    const ResumedActivity unknown;
    bool headed = false;
    // The records of each marker, in dump order.
    std::array<std::vector<ResumedActivity>, kMarkers.size()> found;
    for (auto raw : split_lines(dump)) {
        auto line = strip(raw);
        if (!headed) {
            if (line == kHeading) headed = true;
            continue;
        }
        for (std::size_t m = 0; m < kMarkers.size(); ++m) {
            // The marker without its blank: a line cut after it (its blank trimmed away) is one.
            auto marker = kMarkers[m];
            if (marker.ends_with(' ')) marker.remove_suffix(1);
            if (!line.starts_with(marker)) continue;
            // "topResumedActivity=null" and "mResumedActivity: null": nothing in front.
            auto value = strip(line.substr(marker.size()));
            if (value == "null") break;
            if (line.size() > kLongestLine || !plain(line)) return unknown;
            auto record = read_record(value);
            if (!record) return unknown;
            found[m].push_back(std::move(*record));
            break;
        }
    }
    if (!headed) return unknown;
    // The activity manager's own line comes after every display's part: the last one decides.
    // The others may be printed a display (or a stack) each: the first, the top one's, decides.
    if (!found[0].empty()) return found[0].back();
    for (std::size_t m = 1; m < kMarkers.size(); ++m) {
        if (!found[m].empty()) return found[m].front();
    }
    return ResumedActivity{.kind = ResumedActivity::Kind::Nothing};
}

asio::awaitable<ResumedActivity> read_phone_resumed_activity(AdbRunner& runner,
                                                             std::string serial) {
    auto answer = co_await runner.adb_device(serial, argv("shell", "dumpsys", "activity", "activities"),
                                             15);
    ResumedActivity read;
    if (answer) read = read_resumed_activity(*answer);
    co_return read;
}

}  // namespace tavelle::adb
