#pragma once
// Small helpers shared by the core's tests: temporary folders and files.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavelle::testing {

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes `text` to `path`, creating parent folders; `executable` sets mode 0755.
void write_file(const std::filesystem::path& path, std::string_view text, bool executable = false);
std::string read_file(const std::filesystem::path& path);

}  // namespace tavelle::testing
