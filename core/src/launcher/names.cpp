/*
 * Joins the launcher package and a file name into an unquoted phone path.
 */
#include "launcher/names.hpp"

#include <fmt/format.h>

namespace tavelle::launcher {

std::string shared_files_path(std::string_view file) {
    return fmt::format("/sdcard/Android/data/{}/files/{}", kPackage, file);
}

}  // namespace tavelle::launcher
