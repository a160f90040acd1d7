// The backup's names and paths, and the reading of `pm path`: pure, apart from the routines that
// run the copies.
#include <fmt/format.h>

#include "accounts/backup.hpp"
#include "launcher/names.hpp"
#include "lib/text.hpp"

namespace tavelle::accounts {

std::string backup_folder(std::string_view package) {
    return fmt::format("{}/{}", launcher::kBackupRoot, package);
}

std::vector<std::string> parse_apk_paths(std::string_view output) {
    return package_lines(output);
}

std::string_view apk_file_name(std::string_view apk_path) {
    auto slash = apk_path.rfind('/');
    return slash == std::string_view::npos ? apk_path : apk_path.substr(slash + 1);
}

std::string account_names_file(std::string_view package) {
    return backup_folder(package) + "/accounts.txt";
}

}  // namespace tavelle::accounts
