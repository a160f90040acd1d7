#pragma once
// The shell lines that ask the phone for icons, with what bounds them: the one-app chain's
// `pm path`, `unzip -l | grep` and `unzip -p | base64`, the package list, and a group's listing
// and fetch lines, each framed by a marker the APKs cannot know. Also the two greps applied on
// the wizard's side to a group listing's sections, as the one-app chain's greps apply them on
// the phone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelle::icons {

// The longest device shell line a group sends: adb without the shell protocol (older phones,
// many Wi-Fi links) refuses a command of more than 4 KiB. Larger groups take several lines.
inline constexpr std::size_t kMaxShellLine = 4000;
// The most the phone sends of one icon entry (`head -c`), far above any launcher icon: an app
// chooses its own, and an entry that inflates to gigabytes must not reach the wizard. An entry
// that fills it is taken as cut and dropped (the tile keeps its letter).
inline constexpr std::size_t kMaxIconBytes = std::size_t{1} << 20;
// The most a command that sends `icons` icons as Base64 may answer: Base64 grows by a third and
// the phone's tool adds line breaks, so twice each icon, and room for markers and complaints.
constexpr std::size_t icon_stream_limit(std::size_t icons) {
    return icons * 2 * kMaxIconBytes + (std::size_t{64} << 10);
}

// The entries an APK's listing keeps: launcher icons first; when none, any density's mipmap.
inline constexpr std::string_view kLauncherIconFilter = "ic_launcher|mipmap.*icon|drawable.*icon";
inline constexpr std::string_view kDensityFilter = "mipmap-[a-z]*hdpi|mipmap-anydpi";

// Every app of the owner and its base APK, with one pm start.
inline constexpr std::string_view kPackageListLine = "pm list packages -f --user 0";
// The one-app chain: the app's APKs, the PNG entries of its APK that `filter` keeps, the chosen
// entry as Base64 (at most kMaxIconBytes of it).
std::string apk_paths_line(std::string_view package);
std::string candidates_line(std::string_view apk, std::string_view filter);
std::string icon_line(std::string_view apk, std::string_view entry);

// A marker no APK can know in advance. Its ':' and blank never occur in Base64 text, and every
// line an `unzip -l` prints starts with the entry's size, so no answer can forge it either way.
std::string fresh_mark();

// A group's lines, each within kMaxShellLine and holding at most `most` items, with how many
// items each holds, in order. An item too long even alone gets a line of its own (adb then
// refuses it, as it would the one-app chain's line).
using ShellLines = std::vector<std::pair<std::string, std::size_t>>;
// For each APK one section: the lines of its `unzip -l` that name a PNG.
ShellLines listing_lines(const std::vector<std::string>& apks, std::string_view mark,
                         std::size_t most = SIZE_MAX);
// One section per (APK, entry): the entry's bytes, the whole stream through one base64.
ShellLines fetch_lines(const std::vector<std::pair<std::string, std::string>>& entries,
                       std::string_view mark, std::size_t most = SIZE_MAX);

// The lines of a listing that the one-app chain's first grep (kLauncherIconFilter) keeps, and
// those its second (kDensityFilter) keeps.
std::string grep_launcher_icons(std::string_view listing);
std::string grep_densities(std::string_view listing);

// A PNG that `head -c` did not cut.
bool is_whole_png(std::string_view bytes);
// The icon that a one-app chain's Base64 answer holds, whole; nullopt for anything else.
std::optional<std::string> png_from_base64(std::string_view text);

}  // namespace tavelle::icons
