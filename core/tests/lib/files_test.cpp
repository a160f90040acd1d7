// Files written whole: however many writers, the file is always one writer's whole text.

#include "lib/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace tavelle {
namespace {

TEST(WriteFileAtomic, ManyWritersOfOneFileNeverMixTheirTexts) {
    testing::TempDir dir;
    const auto file = dir / "state.json";
    constexpr int kWriters = 6;
    constexpr int kRounds = 150;
    std::vector<std::string> texts;
    // Both length and letter differ for each writer, from 20000 times "a" to 20005 times "f", so a
    // cut or mixed file equals none of the texts.
    for (int w = 0; w < kWriters; ++w) texts.push_back(std::string(20000 + w, 'a' + w));
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                if (!write_file_atomic(file, texts[w])) ++failures;
                auto now = read_file(file);
                // Another writer may have replaced the file since the write above, so any of the
                // six texts is right. A file that cannot be read at any moment counts as a
                // failure.
                if (!now || std::find(texts.begin(), texts.end(), *now) == texts.end()) ++failures;
            }
        });
    }
    // The threads use this function's locals by reference, so they must end before the results are
    // checked.
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    // No temporary file is left behind.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"state.json"}));
}

}  // namespace
}  // namespace tavelle
