// The program-wide record of the accounts the clearance acted on.

#include "accounts/name_record.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavelle::accounts {
namespace {

// All steps share one record. The repeated "b" keeps its first place before "a", so the names come
// back in the order they were first added and not sorted.
TEST(AccountNameRecord, KeepsFirstOrderWithoutDuplicatesPerPackage) {
    AccountNameRecord record;
    record.add("com.whatsapp", "b");
    record.add("com.whatsapp", "a");
    record.add("com.whatsapp", "b");
    record.add("com.discord", "x");
    EXPECT_EQ(record.names("com.whatsapp"), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(record.names("com.none").empty());
    record.forget("com.whatsapp");
    record.forget("com.none");
    // Comparing the whole map also shows that asking for "com.none" and forgetting it left no
    // empty entry behind.
    auto all = record.snapshot();
    EXPECT_EQ(all, (std::map<std::string, std::vector<std::string>>{{"com.discord", {"x"}}}));
}

TEST(AccountNameRecord, WritersOnManyThreadsLoseNothing) {
    AccountNameRecord record;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&record, t] {
            for (int i = 0; i < 200; ++i)
                record.add("com.p" + std::to_string(i % 5) + ".app", std::to_string(t * 1000 + i));
        });
    }
    for (auto& w : writers)
        w.join();
    std::size_t total = 0;
    for (const auto& [package, names] : record.snapshot())
        total += names.size();
    // Four writers add 200 names each. Since i stays below 1000, t * 1000 + i is never the same
    // twice, so no add is dropped as a duplicate.
    EXPECT_EQ(total, 800U);
}

}  // namespace
}  // namespace tavelle::accounts
