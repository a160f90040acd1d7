/*
 * Turns page URIs into relative paths, chooses MIME types, and reads a page's bytes from a table
 * in memory or a folder on disk. A URI is cut up, decoded and checked by page_path_from_uri, and
 * its result is the form PageSource::read takes. The folder source checks the path again, because
 * a symbolic link shows only once the path is resolved on disk. Reads report failure through
 * PageFileError, whose kind separates a missing file from a refused or unreadable one.
 */
#include "shell/page_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace tavelle::shell {

namespace {

// The cast matters: std::tolower is undefined for negative values other than EOF, and a byte above
// 127 can be negative in a plain char.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Returns -1 for anything that is not a hex digit, so a bad digit can be told from the value 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: "%4" has size 2, and 0 + 2 >= 2 refuses it. "%41" passes
        // and gives 4 * 16 + 1 = 65, the letter A.
        if (i + 2 >= text.size()) return std::unexpected("broken percent escape");
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected("broken percent escape");
        out += static_cast<char>(hi * 16 + lo);
        // Steps over the two digits, and the loop's ++i over the "%". The output is never decoded
        // a second time, so "%252e" becomes "%2e" and not ".".
        i += 2;
    }
    return out;
}

}  // namespace

std::string uri_scheme(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (char c : uri.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
        scheme += lower(c);
    }
    // front() is valid because a colon at position 0 was refused, so the loop added at least one
    // character. A scheme must start with a letter: "1a:" gives "".
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
    return scheme;
}

std::expected<std::string, std::string> page_path_from_uri(std::string_view uri) {
    if (uri_scheme(uri) != kPageScheme) return std::unexpected("not a page address");
    std::string_view rest = uri.substr(kPageScheme.size() + 1);
    if (!rest.starts_with("//")) return std::unexpected("page address has no host");
    rest.remove_prefix(2);
    // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name instead of
    // starting a query or fragment.
    if (auto end = rest.find_first_of("?#"); end != std::string_view::npos)
        rest = rest.substr(0, end);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    // The sizes are compared first because std::equal reads host.size() characters from kPageHost.
    // Only the host is lower-cased, so kPageHost itself must stay in lower case. A port counts as
    // part of the host, so "app:80" is refused.
    if (host.size() != kPageHost.size() ||
        !std::equal(host.begin(), host.end(), kPageHost.begin(),
                    [](char a, char b) { return lower(a) == b; }))
        return std::unexpected(fmt::format("unknown page host \"{}\"", host));
    std::string_view encoded = slash == std::string_view::npos ? "" : rest.substr(slash + 1);

    auto decoded = percent_decode(encoded);
    if (!decoded) return std::unexpected(decoded.error());
    std::string path = std::move(*decoded);
    // Done before the segment check, which would refuse the empty last segment of "docs/". That
    // path becomes "docs/index.html".
    if (path.empty() || path.back() == '/') path += "index.html";

    // Checked after decoding, so "%2e%2e" and "%2f" cannot slip past.
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return std::unexpected("page path has a forbidden character");
    std::size_t start = 0;
    // Walks the names between slashes. "a/b" gives [0,1) and [2,3), then start becomes 4 and the
    // loop ends. A leading or doubled slash produces an empty segment, so "/etc" and "a//b" are
    // refused along with "..".
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view segment(path.data() + start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return std::unexpected("page path leaves the page folder");
        start = end + 1;
    }
    return path;
}

// Looks only at the last name in the path, so the dot in "v1.2/readme" does not count and the
// fallback type is returned. The extension is what follows the last dot, in any case: "app.min.JS"
// is matched as "js". The returned view points at a string literal and stays valid.
std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"css", "text/css"},      {"json", "application/json"},
        {"map", "application/json"},  {"svg", "image/svg+xml"}, {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
        {"webp", "image/webp"},       {"ico", "image/x-icon"},  {"woff", "font/woff"},
        {"woff2", "font/woff2"},      {"ttf", "font/ttf"},      {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},    {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
    }};
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext;
        for (char c : name.substr(dot + 1))
            ext += lower(c);
        for (const auto& [known, type] : kTypes)
            if (known == ext) return type;
    }
    return "application/octet-stream";
}

namespace {

// Holds a view of the table, not a copy, so the EmbeddedFile array and its bytes must outlive this
// object. Paths are compared exactly, including case, and the first match wins.
class EmbeddedPage final : public PageSource {
  public:
    explicit EmbeddedPage(std::span<const EmbeddedFile> files) : files_(files) {}

    std::expected<std::string, PageFileError> read(std::string_view relative) const override {
        for (const auto& file : files_) {
            if (file.path == relative)
                return std::string(reinterpret_cast<const char*>(file.data.data()),
                                   file.data.size());
        }
        return std::unexpected(
            PageFileError{PageError::NotFound, fmt::format("{} is not in the page", relative)});
    }

    std::string describe() const override {
        return fmt::format("the built-in page ({} files)", files_.size());
    }

  private:
    std::span<const EmbeddedFile> files_;
};

// True when `inner` is `outer` or lies below it; both must be canonical.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Compares whole path components, not characters, so "/srv/page-old/x" is not within
    // "/srv/page". Passing both end iterators stops the walk when `inner` is the shorter path.
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first ==
           outer.end();
}

// Resolves the folder on each read and keeps no file contents, so an edited file is picked up by
// the next read. A missing folder is therefore reported by read, not by the constructor.
class FolderPage final : public PageSource {
  public:
    explicit FolderPage(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::expected<std::string, PageFileError> read(std::string_view relative) const override {
        std::error_code ec;
        const auto root = std::filesystem::canonical(folder_, ec);
        if (ec)
            return std::unexpected(
                PageFileError{PageError::Unreadable,
                              fmt::format("page folder {}: {}", folder_.string(), ec.message())});
        // The lexical check first, then the real one: a symbolic link may point anywhere.
        const std::filesystem::path rel(relative);
        // An absolute path has to be refused before the join below, because operator/ drops `root`
        // when its right side is absolute.
        if (rel.is_absolute() || relative.empty() ||
            std::any_of(rel.begin(), rel.end(), [](const auto& part) { return part == ".."; }))
            return std::unexpected(PageFileError{
                PageError::Forbidden, fmt::format("{} is outside the page folder", relative)});
        // canonical needs the target to exist, so a missing file ends here as NotFound. It also
        // resolves links, which gives is_within the real location to compare.
        const auto target = std::filesystem::canonical(root / rel, ec);
        if (ec)
            return std::unexpected(PageFileError{
                PageError::NotFound, fmt::format("{} is not in the page folder", relative)});
        if (!is_within(target, root))
            return std::unexpected(PageFileError{
                PageError::Forbidden, fmt::format("{} is outside the page folder", relative)});
        if (!std::filesystem::is_regular_file(target, ec))
            return std::unexpected(
                PageFileError{PageError::NotFound, fmt::format("{} is not a file", relative)});
        std::ifstream in(target, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // The test is on `in`, not `bytes`: inserting an empty buffer sets failbit on `bytes`, yet
        // an empty file should come back as an empty string.
        if (!in && !in.eof())
            return std::unexpected(
                PageFileError{PageError::Unreadable, fmt::format("cannot read {}", relative)});
        return std::move(bytes).str();
    }

    std::string describe() const override { return fmt::format("the folder {}", folder_.string()); }

  private:
    std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<PageSource> make_embedded_page(std::span<const EmbeddedFile> files) {
    return std::make_unique<EmbeddedPage>(files);
}

std::unique_ptr<PageSource> make_folder_page(std::filesystem::path folder) {
    return std::make_unique<FolderPage>(std::move(folder));
}

}  // namespace tavelle::shell
