#pragma once
// The readers of what the phone sends for icons, pure and without adb: the PNG entries of an
// `unzip -l` listing and the one chosen, the package list of `pm list packages -f`, the sections
// of a group line's marked answer, Base64 both ways, and the cache file's name.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::icons {

// "com.example-app" → "com.example_app.png": letters and digits of any script and the dot stay.
std::string cache_file_name(std::string_view package);
// The last blank-separated word of each line of `unzip -l` output that ends in ".png" (any case),
// sorted byte-wise without repeats.
std::vector<std::string> parse_candidates(std::string_view listing);
// The best density first, then the first in sorted order; the first candidate when no density
// word occurs.
std::string choose_candidate(const std::vector<std::string>& candidates);
// Standard Base64 with white space ignored; nullopt on any other character or bad padding.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);
bool is_png(std::string_view bytes);
// "data:image/png;base64,..." of the bytes.
std::string png_data_uri(std::string_view png);

// `pm list packages -f` → package → its base APK ("package:/data/app/.../base.apk=com.a"; the
// path may itself hold "=", the package name never does). The first line of a package wins.
using PackagePaths = std::map<std::string, std::string>;
PackagePaths parse_package_paths(std::string_view listing);
// The sections of a group line's answer: each begins with the line "<mark> <k>" (k = 0, 1, ...)
// and the whole ends with "<mark> end". nullopt unless exactly `count` sections come in order
// and the end is there (a cut, killed or tampered answer).
std::optional<std::vector<std::string>> split_marked(std::string_view output,
                                                     std::string_view mark, std::size_t count);

// The same for bytes (the decoded stream of a fetch line): each section begins after the line
// "\n<mark> <k>\n" and ends where the next marker begins; the whole ends with "\n<mark> end\n"
// and nothing after it.
std::optional<std::vector<std::string>> split_marked_bytes(std::string_view bytes,
                                                           std::string_view mark,
                                                           std::size_t count);

}  // namespace tavelle::icons
