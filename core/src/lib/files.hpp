#pragma once
// Small local files: read whole, written whole (replacing atomically), and the executable's folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavelle {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes to a temporary file beside `path`, then renames it over `path`.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::string_view contents);

// Folder that holds the running executable, or nullopt when it cannot be determined.
std::optional<std::filesystem::path> executable_dir();

}  // namespace tavelle
