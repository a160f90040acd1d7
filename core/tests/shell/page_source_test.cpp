/*
 * Checks the path from a page address to the bytes served for it. The address is first mapped to a
 * relative path, which a page object then reads, either from files built into the program or from
 * a folder on disk. Both steps are tested separately for refusing to leave the page folder, since
 * a folder page must hold that rule even for a path that did not come from an address. Scheme
 * parsing and MIME types are checked alongside.
 */
#include "shell/page_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace tavelle::shell {
namespace {

using tavelle::testing::TempDir;
using tavelle::testing::write_file;
using ::testing::HasSubstr;

struct UriCase {
    std::string uri;
    std::optional<std::string> expected;  // nullopt: refused
};

class PagePathFromUri : public ::testing::TestWithParam<UriCase> {};

// The address is repeated in each message because the cases of this suite have no names of their
// own.
TEST_P(PagePathFromUri, MapsInsideThePageFolderOnly) {
    const UriCase& c = GetParam();
    auto got = page_path_from_uri(c.uri);
    if (c.expected) {
        ASSERT_TRUE(got.has_value()) << c.uri << ": " << got.error();
        EXPECT_EQ(*got, *c.expected);
    } else {
        // The mapped path is streamed only when the expectation fails, which is exactly when got
        // holds a value to read.
        EXPECT_FALSE(got.has_value()) << c.uri << " mapped to " << *got;
    }
}

// Scheme and host match without regard to case, the query and fragment are dropped, and an empty
// path or a trailing slash gets index.html. Escapes count in their decoded form: %2e%2e is refused
// just like "..", and %2F like a leading slash. Dot segments are refused rather than resolved, so
// "./index.html" fails although it would stay inside. Broken escapes such as %zz and %4, encoded
// backslashes and NUL bytes are refused too.
const UriCase kUriCases[] = {
    {"tavelle://app/index.html", "index.html"},
    {"tavelle://app/", "index.html"},
    {"tavelle://app", "index.html"},
    {"TAVELLE://APP/main.js", "main.js"},
    {"tavelle://app/assets/", "assets/index.html"},
    {"tavelle://app/assets/logo.svg?v=3#top", "assets/logo.svg"},
    {"tavelle://app/fonts/Open%20Sans.woff2", "fonts/Open Sans.woff2"},
    {"tavelle://app/%C5%9Fifre.js",
     "\xc5\x9f"
     "ifre.js"},
    {"tavelle://app/../secret", std::nullopt},
    {"tavelle://app/assets/../../secret", std::nullopt},
    {"tavelle://app/%2e%2e/secret", std::nullopt},
    {"tavelle://app/%2E%2E%2Fsecret", std::nullopt},
    {"tavelle://app/assets/%2e%2e/%2e%2e/etc/passwd", std::nullopt},
    {"tavelle://app/./index.html", std::nullopt},
    {"tavelle://app//etc/passwd", std::nullopt},
    {"tavelle://app/%2Fetc/passwd", std::nullopt},
    {"tavelle://app/a%5C..%5Cb", std::nullopt},
    {"tavelle://app/index.html%00.js", std::nullopt},
    {"tavelle://app/%zz", std::nullopt},
    {"tavelle://app/%4", std::nullopt},
    {"tavelle://other/index.html", std::nullopt},
    {"tavelle://app.evil/index.html", std::nullopt},
    {"tavelle:index.html", std::nullopt},
    {"file:///etc/passwd", std::nullopt},
    {"https://app/index.html", std::nullopt},
};

// Without a name generator GoogleTest numbers the cases from 0; the addresses themselves contain
// characters that test names may not have.
INSTANTIATE_TEST_SUITE_P(Cases, PagePathFromUri, ::testing::ValuesIn(kUriCases));

// A scheme must start with a letter and hold no spaces, so "1http" and "a b" both count as no
// scheme, as does an empty text before the colon.
TEST(UriScheme, LowerCasedAndEmptyWhenAbsent) {
    EXPECT_EQ(uri_scheme("TaVeLLe://app/"), "tavelle");
    EXPECT_EQ(uri_scheme("mailto:a@b.c"), "mailto");
    EXPECT_EQ(uri_scheme("index.html"), "");
    EXPECT_EQ(uri_scheme("://x"), "");
    EXPECT_EQ(uri_scheme("1http://x"), "");
    EXPECT_EQ(uri_scheme("a b:c"), "");
}

// The extension is matched without regard to case and taken from the last path component only:
// "dir.js/file" has none, although its folder does.
TEST(MimeTypeFor, KnownExtensionsAndOctetStreamOtherwise) {
    const std::array<std::pair<const char*, const char*>, 10> cases{{
        {"index.html", "text/html"},
        {"main.js", "text/javascript"},
        {"a/b/module.MJS", "text/javascript"},
        {"style.css", "text/css"},
        {"logo.svg", "image/svg+xml"},
        {"data.json", "application/json"},
        {"font.woff2", "font/woff2"},
        {"photo.JPEG", "image/jpeg"},
        {"README", "application/octet-stream"},
        {"dir.js/file", "application/octet-stream"},
    }};
    for (const auto& [path, type] : cases)
        EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(EmbeddedPage, ServesItsFilesAndNothingElse) {
    // Three bytes with no terminating zero, so the length has to come from the array and not from
    // a search for the end.
    static constexpr unsigned char kIndex[] = {'<', 'p', '>'};
    // The second entry has no bytes at all: it must read as an empty text, not as a missing file.
    // The array is declared before the page and therefore outlives it.
    const std::array<EmbeddedFile, 2> files{{{"index.html", kIndex}, {"empty.txt", {}}}};
    auto page = make_embedded_page(files);
    EXPECT_EQ(page->read("index.html"), "<p>");
    EXPECT_EQ(page->read("empty.txt"), "");
    auto missing = page->read("main.js");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PageError::NotFound);
}

class FolderPage : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dir_ / "page/index.html", "<h1>page</h1>");
        write_file(dir_ / "page/assets/app.js", "run();");
        // A real file beside the page folder, so that a path escaping it would find something to
        // read.
        write_file(dir_ / "secret.txt", "outside");
    }
    // GoogleTest builds a new fixture object for each test, so links made in one test are not
    // there in the next.
    TempDir dir_;
};

TEST_F(FolderPage, ServesFilesInsideTheFolder) {
    auto page = make_folder_page(dir_ / "page");
    EXPECT_EQ(page->read("index.html"), "<h1>page</h1>");
    EXPECT_EQ(page->read("assets/app.js"), "run();");
}

TEST_F(FolderPage, RefusesPathsThatLeaveTheFolder) {
    auto page = make_folder_page(dir_ / "page");
    // The second path steps into assets and then up twice, ending beside the page folder. The
    // absolute and the empty path are refused with the same kind.
    for (const char* path : {"../secret.txt", "assets/../../secret.txt", "/etc/passwd", ""}) {
        auto got = page->read(path);
        ASSERT_FALSE(got.has_value()) << path;
        EXPECT_EQ(got.error().kind, PageError::Forbidden) << path;
    }
}

// Neither requested path contains "..", so looking at the text alone cannot catch them; the
// refusal has to take into account where the links lead.
TEST_F(FolderPage, RefusesSymbolicLinksOutOfTheFolder) {
    std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "page/link.txt");
    std::filesystem::create_directory_symlink(dir_.path(), dir_ / "page/up");
    auto page = make_folder_page(dir_ / "page");
    for (const char* path : {"link.txt", "up/secret.txt"}) {
        auto got = page->read(path);
        ASSERT_FALSE(got.has_value()) << path;
        EXPECT_EQ(got.error().kind, PageError::Forbidden) << path;
    }
}

TEST_F(FolderPage, MissingFilesAndFoldersAreNotFound) {
    auto page = make_folder_page(dir_ / "page");
    // A folder is reported like a missing file: "assets" exists but has no content to serve.
    for (const char* path : {"nothing.js", "assets"}) {
        auto got = page->read(path);
        ASSERT_FALSE(got.has_value()) << path;
        EXPECT_EQ(got.error().kind, PageError::NotFound) << path;
    }
    // A missing page folder shows up only at the first read, and as Unreadable rather than
    // NotFound, which tells a wrong folder from a wrong file name.
    auto gone = make_folder_page(dir_ / "no-such-folder")->read("index.html");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind, PageError::Unreadable);
    EXPECT_THAT(gone.error().message, HasSubstr("no-such-folder"));
}

}  // namespace
}  // namespace tavelle::shell
