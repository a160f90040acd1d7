#pragma once
// What the fuzz targets share: a check that stops the fuzzer on a broken invariant (a crash it
// records, with the input that caused it), and a scratch folder for readers of files.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz {

inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own under the temporary folder, made once.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        auto pattern = (std::filesystem::temp_directory_path() / "tavelle_fuzz_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return dir;
}

inline void write(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline bool has_blank(std::string_view s) {
    return s.find_first_of(" \t\n\v\f\r") != std::string_view::npos;
}

}  // namespace fuzz
