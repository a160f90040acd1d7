// The one quoting function, proven against a real POSIX shell: every value arrives as exactly one
// argument, byte for byte.
#include "adb/quote.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace tavelle::adb {
namespace {

TEST(ShellQuote, WritesSingleQuotedWords) {
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("com.whatsapp"), "'com.whatsapp'");
    EXPECT_EQ(shell_quote("it's"), R"('it'\''s')");
    EXPECT_EQ(shell_quote("'"), R"(''\''')");
    EXPECT_EQ(shell_quote("$(reboot)"), "'$(reboot)'");
}

// Runs `printf '%s\0' <quoted values...>` through /bin/sh and returns what it printed.
std::string echo_through_shell(const std::vector<std::string>& values) {
    std::string line = "printf '%s\\0'";
    for (const auto& v : values) line += " " + shell_quote(v);
    FILE* pipe = ::popen(line.c_str(), "r");  // popen runs the line with /bin/sh -c
    if (!pipe) return {};
    std::string out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(ShellQuote, RandomValuesPassThroughShUnchanged) {
    // Everything a shell might act on, plus multi-byte UTF-8 and raw high bytes.
    const std::vector<std::string> pieces = {
        "'", "\"", " ", "\t", "\n", "$(", ")", "`", "\\", "!", "*", "?", "[", "]", "{", "}",
        "~", "#", ";", "&", "|", "<", ">", "$HOME", "${x}", "%", "a", "Z", "0", ".", "-",
        "ç", "İ", "ş", "日本", "\xff", "\x01", "\x7f", "''", "\\'"};
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);

    constexpr int kValues = 100000;
    constexpr int kPerLine = 2500;
    for (int start = 0; start < kValues; start += kPerLine) {
        std::vector<std::string> values;
        std::string expected;
        for (int i = 0; i < kPerLine; ++i) {
            std::string v;
            for (std::size_t n = length(random); n > 0; --n) v += pieces[pick(random)];
            expected += v;
            expected += '\0';
            values.push_back(std::move(v));
        }
        auto got = echo_through_shell(values);
        ASSERT_EQ(got, expected) << "batch starting at " << start;
    }
}

}  // namespace
}  // namespace tavelle::adb
