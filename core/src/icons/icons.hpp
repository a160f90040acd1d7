#pragma once
// App icons for the apps whose icon did not come with the launcher's export: the best launcher
// icon PNG inside the app's APK, fetched by the phone as Base64. Kept in memory for the process
// (failures too) and, for successes, on disk beside the wizard; at most three extractions run on
// the phone at once, whoever asks.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/runner.hpp"
#include "runtime/sync.hpp"

namespace tavelle::icons {

// Pure steps, exposed for tests.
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

inline constexpr std::string_view kCacheFolder = "icon_cache";

class IconExtractor {
  public:
    // `exe_dir` holds the disk cache folder; empty when the executable's folder is unknown.
    IconExtractor(adb::AdbRunner& runner, std::filesystem::path exe_dir);

    // The icon's data URI, or nullopt. Never fails otherwise.
    asio::awaitable<std::optional<std::string>> extract_app_icon(std::string serial,
                                                                 std::string package);

  private:
    asio::awaitable<std::optional<std::string>> extract_png(const std::string& serial,
                                                            const std::string& package);
    asio::awaitable<std::vector<std::string>> list_candidates(const std::string& serial,
                                                              const std::string& apk,
                                                              std::string_view filter);
    std::optional<std::filesystem::path> cache_path(std::string_view package) const;
    void remember(const std::string& package, std::optional<std::string> uri);

    adb::AdbRunner& runner_;
    std::filesystem::path exe_dir_;
    std::mutex mutex_;
    // package → URI, or nullopt for an extraction that failed.
    std::map<std::string, std::optional<std::string>> memory_;
    Semaphore extractions_{3};
};

}  // namespace tavelle::icons
