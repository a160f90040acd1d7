#pragma once
// Where the page's files come from: the copy built into the program, or (for developers) a folder
// named by TAVELLE_PAGE_DIR or --page-dir. Files are addressed as tavelle://app/<path>.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavelle::shell {

inline constexpr std::string_view kPageScheme = "tavelle";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kStartUri = "tavelle://app/index.html";

// Sent with every file: the page may load nothing but its own files, and runs no inline script.
// Images may also be data: URIs, because app icons reach the page as PNG data URIs.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src tavelle:; script-src tavelle:; style-src tavelle:; img-src tavelle: data:; "
    "font-src tavelle:; connect-src tavelle:; media-src tavelle:; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'";

// The scheme of a URI, lower-cased ("" when it has none).
std::string uri_scheme(std::string_view uri);

// Maps a tavelle://app/ URI to a path relative to the page folder: no query or fragment,
// percent-escapes decoded, "" or a trailing "/" meaning index.html. Refuses other hosts and any
// path that would leave the page folder.
std::expected<std::string, std::string> page_path_from_uri(std::string_view uri);

// The MIME type for a file name, by its extension.
std::string_view mime_type_for(std::string_view path);

enum class PageError { NotFound, Forbidden, Unreadable };

struct PageFileError {
    PageError kind;
    std::string message;
};

class PageSource {
  public:
    virtual ~PageSource() = default;
    // The bytes of the file at `relative` (as given by page_path_from_uri).
    virtual std::expected<std::string, PageFileError> read(std::string_view relative) const = 0;
    // Where the files come from, for messages.
    virtual std::string describe() const = 0;
};

struct EmbeddedFile {
    std::string_view path;  // relative to the page folder, with "/" between names
    std::span<const unsigned char> data;
};

// The files built into the program (generated from the page folder at build time).
std::span<const EmbeddedFile> embedded_page_files();

std::unique_ptr<PageSource> make_embedded_page(std::span<const EmbeddedFile> files);
// Serves from `folder`; refuses anything outside it, symbolic links included.
std::unique_ptr<PageSource> make_folder_page(std::filesystem::path folder);

}  // namespace tavelle::shell
