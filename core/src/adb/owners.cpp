#include "adb/owners.hpp"

#include <algorithm>
#include <charconv>

#include "adb/android_names.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {

namespace {

// No byte below a blank and no DEL: a line that holds one is not Android's.
bool plain_line(std::string_view line) {
    return std::none_of(line.begin(), line.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// A whole number of up to nine digits (no sign, no blanks).
std::optional<int> small_number(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), is_ascii_digit)) return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// "pkg/cls" with cls full ("com.a.b.Cls") or relative (".Cls"), as ComponentName takes it.
std::optional<PhoneOwner> parse_component(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto package = text.substr(0, slash);
    auto cls = text.substr(slash + 1);
    if (!is_package_name(package)) return std::nullopt;
    std::string full;
    if (cls.starts_with('.')) {
        full = std::string(package) + std::string(cls);
    } else {
        full = std::string(cls);
    }
    if (!is_class_name(full)) return std::nullopt;
    PhoneOwner owner;
    owner.package = std::string(package);
    std::string_view full_view = full;
    if (full_view.size() > package.size() + 1 && full_view.starts_with(package) &&
        full_view[package.size()] == '.') {
        owner.component = owner.package + "/" + std::string(full_view.substr(package.size()));
    } else {
        owner.component = owner.package + "/" + full;
    }
    return owner;
}

// The output's lines without their '\r', trailing blank lines left out.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && is_blank(lines.back()))
        lines.pop_back();
    return lines;
}

std::size_t indent_of(std::string_view line) {
    auto first = line.find_first_not_of(' ');
    return first == std::string_view::npos ? line.size() : first;
}

// Adds a profile owner unless its user already has one: then the answer is not Android's.
bool add_profile_owner(PhoneOwners& owners, PhoneOwner owner) {
    for (const auto& known : owners.profile_owners) {
        if (known.user == owner.user) return false;
    }
    owners.profile_owners.push_back(std::move(owner));
    return true;
}

// "User  0: admin=com.a/.Admin,DeviceOwner,Affiliated" into `owners`; false when the line is
// not one Android prints.
bool read_owner_line(std::string_view line, PhoneOwners& owners) {
    if (!line.starts_with("User ")) return false;
    line.remove_prefix(5);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    auto colon = line.find(": admin=");
    if (colon == std::string_view::npos) return false;
    auto user = small_number(line.substr(0, colon));
    if (!user) return false;
    auto rest = line.substr(colon + 8);
    auto comma = rest.find(',');
    if (comma == std::string_view::npos) return false;
    auto owner = parse_component(rest.substr(0, comma));
    if (!owner) return false;
    owner->user = *user;
    bool device = false;
    bool profile = false;
    auto roles = rest.substr(comma + 1);
    while (true) {
        auto next = roles.find(',');
        auto role = roles.substr(0, next);
        if (role == "DeviceOwner" && !device) {
            device = true;
        } else if (role == "ProfileOwner" && !profile) {
            profile = true;
        } else if (role.starts_with("ManagedProfileOwner(parentUserId=") && role.ends_with(')') &&
                   small_number(role.substr(33, role.size() - 34))) {
            profile = true;
        } else if (role != "Affiliated") {
            return false;
        }
        if (next == std::string_view::npos) break;
        roles.remove_prefix(next + 1);
    }
    if (!device && !profile) return false;
    if (device) {
        if (owners.device_owner) return false;
        owners.device_owner = *owner;
    }
    if (profile && !add_profile_owner(owners, *owner)) return false;
    return true;
}

// One owner block of the dump: its lines after the heading, up to the first blank line or the
// first line not indented deeper than the heading.
struct OwnerBlock {
    std::optional<PhoneOwner> admin;
    std::optional<std::string> package;
    std::optional<int> user;
};

std::optional<OwnerBlock> read_owner_block(const std::vector<std::string_view>& lines,
                                           std::size_t& at, std::size_t heading_indent) {
    OwnerBlock block;
    for (; at < lines.size(); ++at) {
        auto line = lines[at];
        if (is_blank(line) || indent_of(line) <= heading_indent) break;
        if (!plain_line(line)) return std::nullopt;
        auto item = trim(line);
        if (item.starts_with("admin=")) {
            auto value = item.substr(6);
            if (block.admin || !value.starts_with("ComponentInfo{") || !value.ends_with('}')) {
                return std::nullopt;
            }
            block.admin = parse_component(value.substr(14, value.size() - 15));
            if (!block.admin) return std::nullopt;
        } else if (item.starts_with("package=")) {
            if (block.package || !is_package_name(item.substr(8))) return std::nullopt;
            block.package = std::string(item.substr(8));
        } else if (item.starts_with("User ID: ")) {
            if (block.user) return std::nullopt;
            block.user = small_number(item.substr(9));
            if (!block.user) return std::nullopt;
        }
        // Other fields (name=, canAccessDeviceIds=, isOrganizationOwnedDevice=, ...) say nothing
        // about who the owner is.
    }
    if (!block.admin || !block.package || block.admin->package != *block.package) {
        return std::nullopt;
    }
    return block;
}

// "Profile Owner (User 10):" gives 10.
std::optional<int> profile_heading_user(std::string_view item) {
    constexpr std::string_view kOpen = "Profile Owner (User ";
    if (!item.starts_with(kOpen) || !item.ends_with("):")) return std::nullopt;
    return small_number(item.substr(kOpen.size(), item.size() - kOpen.size() - 2));
}

bool is_owner_zero_admins(std::string_view item) {
    return item.starts_with("Enabled Device Admins (User 0,") ||
           item.starts_with("Enabled Device Admins (User 0)");
}

}  // namespace

bool PhoneOwners::device_owner_is(std::string_view package) const {
    return known && device_owner && device_owner->user == 0 && device_owner->package == package;
}

bool PhoneOwners::managed_by_other_than(std::string_view package) const {
    if (!known) return false;
    if (device_owner && device_owner->package != package) return true;
    return std::any_of(profile_owners.begin(), profile_owners.end(),
                       [&](const PhoneOwner& o) { return o.user == 0 && o.package != package; });
}

PhoneOwners read_list_owners(std::string_view output) {
    auto lines = lines_of(output);
    while (!lines.empty() && is_blank(lines.front()))
        lines.erase(lines.begin());
    if (lines.empty()) return {};
    if (!std::all_of(lines.begin(), lines.end(), plain_line)) return {};
    PhoneOwners owners;
    if (lines.size() == 1 && trim(lines[0]) == "no owners") {
        owners.known = true;
        return owners;
    }
    auto heading = trim(lines[0]);
    auto blank = heading.find(' ');
    if (blank == std::string_view::npos) return {};
    auto count = small_number(heading.substr(0, blank));
    if (!count || *count == 0 || static_cast<std::size_t>(*count) != lines.size() - 1) return {};
    if (heading.substr(blank) != (*count == 1 ? " owner:" : " owners:")) return {};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!read_owner_line(trim(lines[i]), owners)) return {};
    }
    owners.known = true;
    return owners;
}

PhoneOwners read_device_policy_dump(std::string_view output) {
    auto lines = lines_of(output);
    std::optional<std::size_t> heading;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trim(lines[i]) == "Current Device Policy Manager state:") {
            if (heading) return {};
            heading = i;
        }
    }
    if (!heading) return {};
    PhoneOwners owners;
    bool device_block = false;
    for (std::size_t at = *heading + 1; at < lines.size();) {
        auto line = lines[at];
        auto item = trim(line);
        if (is_owner_zero_admins(item)) {
            owners.known = true;
            return owners;
        }
        auto profile_user = profile_heading_user(item);
        if (item != "Device Owner:" && !profile_user) {
            ++at;
            continue;
        }
        if (!plain_line(line)) return {};
        ++at;
        auto block = read_owner_block(lines, at, indent_of(line));
        if (!block) return {};
        PhoneOwner owner = *block->admin;
        if (profile_user) {
            if (block->user && *block->user != *profile_user) return {};
            owner.user = *profile_user;
            if (!add_profile_owner(owners, std::move(owner))) return {};
        } else {
            if (device_block || !block->user) return {};
            device_block = true;
            owner.user = *block->user;
            owners.device_owner = std::move(owner);
        }
    }
    // The dump ended before the owner's admins: it was cut, or is not this dump.
    return {};
}

asio::awaitable<PhoneOwners> read_phone_owners(AdbRunner& runner, std::string serial) {
    auto listed = co_await runner.adb_device(serial, argv("shell", "dpm", "list-owners"), 15);
    if (!listed) co_return PhoneOwners{};
    auto owners = read_list_owners(*listed);
    if (owners.known) co_return owners;
    auto dumped = co_await runner.adb_device(std::move(serial),
                                             argv("shell", "dumpsys", "device_policy"), 15);
    if (!dumped) co_return PhoneOwners{};
    co_return read_device_policy_dump(*dumped);
}

}  // namespace tavelle::adb
