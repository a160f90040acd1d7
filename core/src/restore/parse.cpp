// The restore's readers of what the phone prints: the session of `pm install-create`, and the
// listing of the backups an earlier run left behind.
#include <algorithm>

#include "accounts/backup.hpp"
#include "accounts/scan_parse.hpp"
#include "launcher/names.hpp"
#include "lib/text.hpp"
#include "restore/restore.hpp"

namespace tavelle::restore {

std::optional<std::string> parse_session_id(std::string_view create_output) {
    auto open = create_output.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    auto rest = create_output.substr(open + 1);
    auto close = rest.find(']');
    if (close != std::string_view::npos) rest = rest.substr(0, close);
    return std::string(trim(rest));
}

std::map<std::string, std::vector<std::string>> parse_backup_listing(std::string_view listing) {
    const std::string root = std::string(launcher::kBackupRoot) + "/";
    std::map<std::string, std::vector<std::string>> found;
    for (auto raw : split_lines(listing)) {
        auto line = trim(raw);
        if (!line.starts_with(root)) continue;
        auto rest = line.substr(root.size());
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        auto package = rest.substr(0, slash);
        auto file = rest.substr(slash + 1);
        if (!accounts::is_package_name(package)) continue;
        // A plain file name: no deeper folder, no blank or quote that hints at a mangled line.
        if (file.size() <= 4 || !file.ends_with(".apk") ||
            file.find_first_of("/ \t'\"\\") != std::string_view::npos) {
            continue;
        }
        found[std::string(package)].push_back(std::string(line));
    }
    for (auto& [package, paths] : found) {
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            bool a_base = accounts::apk_file_name(a) == "base.apk";
            bool b_base = accounts::apk_file_name(b) == "base.apk";
            if (a_base != b_base) return a_base;
            return a < b;
        });
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    }
    return found;
}

}  // namespace tavelle::restore
