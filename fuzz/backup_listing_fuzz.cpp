// The listing of the backups an earlier run left on the phone (`ls -1 -d .../*/*.apk`):
// arbitrary text. Every backup found is a package's folder with plain APK file names, each path a
// line of the listing, base.apk first, no path twice.
#include <set>
#include <string>

#include "accounts/scan_parse.hpp"
#include "fuzz_check.hpp"
#include "lib/text.hpp"
#include "restore/restore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const auto text = fuzz::text_of(data, size);
    const std::string root = "/data/local/tmp/tavelle_backup/";
    for (const auto& [package, paths] : tavelle::restore::parse_backup_listing(text)) {
        check(tavelle::accounts::is_package_name(package));
        check(!paths.empty());
        std::set<std::string> seen;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto& path = paths[i];
            check(seen.insert(path).second);
            check(path.starts_with(root + package + "/") && path.ends_with(".apk"));
            auto file = std::string_view(path).substr(root.size() + package.size() + 1);
            check(file.size() > 4 && file.find_first_of("/ \t'\"\\\n") == std::string_view::npos);
            if (i > 0) check(file != "base.apk");
            check(text.find(path) != std::string_view::npos);
        }
    }
    return 0;
}
