// Reading records back: what can be read is listed, what cannot is named, and nothing in a file
// makes the reader fail.

#include "record/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>

#include "support/test_support.hpp"

namespace tavelle::record {
namespace {

using testing::TempDir;

const std::string kHeader =
    R"({"record":1,"wizard":"1.0.0","started":"2026-12-15T19:22:33.123Z","phone":{"serial":"R1","model":"SM-A505F","identity":"R58|SM-A505F|a50","serialNumber":"R58","device":"a50"},"options":{"selectedPackages":["com.example.chat"],"customerName":"Ayşe Yılmaz","serverDeviceNumber":"42"}})";
const std::string kRestored =
    R"({"fact":"appRestored","ms":900,"at":"2026-12-15T19:22:34.023Z","package":"com.example.chat","verified":true,"accounts":["ali@chat"]})";
// Not verified, so this package must stay out of the restored list although its fact has the same
// name as the one above.
const std::string kNotRestored =
    R"({"fact":"appRestored","ms":950,"at":"2026-12-15T19:22:34.073Z","package":"com.example.lost","verified":false,"accounts":[]})";
const std::string kDone =
    R"({"event":"provisioning-done","ms":1000,"at":"2026-12-15T19:22:34.123Z","payload":{"restoreNotes":[],"missingPackages":["com.example.lost"]}})";
// "end" is the first key, which is what makes this an end line. Tests cut this string short to
// play a wizard that died while writing it.
const std::string kEnd =
    R"({"end":"finished","ms":1001,"at":"2026-12-15T19:22:34.124Z","step":"done","lastError":null})";

// Five lines, each closed by a line feed, in the order a run writes them: header, two facts, the
// done event, the end.
std::string whole() {
    return kHeader + "\n" + kRestored + "\n" + kNotRestored + "\n" + kDone + "\n" + kEnd + "\n";
}

TEST(RecordReader, ASummaryOfAWholeRecord) {
    // The flag decides only whether the parsed lines are handed back: 5 with it, header included,
    // and 0 without. The summary has to come out the same both ways.
    for (bool all : {false, true}) {
        auto read = read_record("id", whole(), all);
        ASSERT_TRUE(read.readable) << read.problem;
        const auto& s = read.summary;
        EXPECT_EQ(s.started, "2026-12-15T19:22:33.123Z");
        EXPECT_EQ(s.serial, "R1");
        EXPECT_EQ(s.model, "SM-A505F");
        EXPECT_EQ(s.customer, "Ayşe Yılmaz");
        EXPECT_EQ(s.support_number, "42");
        EXPECT_EQ(s.outcome, "finished");
        EXPECT_EQ(s.restored, std::vector<std::string>{"com.example.chat"});
        EXPECT_EQ(s.missing, std::vector<std::string>{"com.example.lost"});
        EXPECT_EQ(read.lines.size(), all ? 5u : 0u);
        EXPECT_EQ(read.skipped_lines, 0u);
    }
}

TEST(RecordReader, DamagedLinesAreSkippedAndCounted) {
    // `lines` counts the header too; `skipped` counts the lines that could not be used. Blank
    // lines count in neither.
    struct Case {
        std::string name;
        std::string text;
        std::string outcome;
        std::size_t lines;
        std::size_t skipped;
    };
    // The first case keeps 20 characters of the end line, `{"end":"finished","m`. The outcome can
    // already be read there, but the line is not whole JSON, so it is skipped and the run counts
    // as interrupted. The garbage case skips two lines: one is not JSON, and `[1,2]` is JSON but
    // no object. An end of the wrong type is still a good line, so it is listed, yet it ends
    // nothing.
    const std::vector<Case> cases = {
        {"cut by a crash", kHeader + "\n" + kRestored + "\n" + kEnd.substr(0, 20), "interrupted", 2, 1},
        {"no end yet", kHeader + "\n" + kRestored + "\n", "interrupted", 2, 0},
        {"cut exactly before the line feed", kHeader + "\n" + kEnd, "finished", 2, 0},
        {"garbage in the middle", kHeader + "\n\x01\xff{{\n[1,2]\n" + kEnd + "\n", "finished", 2, 2},
        {"a duplicate key", kHeader + "\n{\"end\":\"a\",\"end\":\"b\"}\n", "interrupted", 1, 1},
        {"CRLF endings", kHeader + "\r\n" + kEnd + "\r\n", "finished", 2, 0},
        {"blank lines", "\n\n" + kHeader + "\n\n" + kEnd + "\n\n", "finished", 2, 0},
        {"an end of the wrong type", kHeader + "\n{\"end\":5,\"step\":[]}\n", "interrupted", 2, 0},
        // Found by the fuzzer: a line that carries "end" after another key is no end line, for
        // the quick read and the full one alike.
        {"an end key that is not the first", kHeader + "\n{\"end{\":\"a\",\"end\":\"b\"}\n",
         "interrupted", 2, 0},
    };
    for (const auto& c : cases) {
        auto read = read_record("id", c.text, true);
        ASSERT_TRUE(read.readable) << c.name << ": " << read.problem;
        EXPECT_EQ(read.summary.outcome, c.outcome) << c.name;
        EXPECT_EQ(read.lines.size(), c.lines) << c.name;
        EXPECT_EQ(read.skipped_lines, c.skipped) << c.name;
        // The quick read, which returns no lines, must reach the same outcome as the full one;
        // otherwise a list of runs and an opened run would disagree.
        EXPECT_EQ(read_record("id", c.text, false).summary.outcome, c.outcome) << c.name;
    }
}

TEST(RecordReader, FilesThatAreNotRecordsAreSkippedWithTheReason) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty"},
        {"\n \n", "not a run record (its first line is not one)"},
        {"not json\n" + kEnd + "\n", "not a run record (its first line is not one)"},
        {kHeader.substr(0, 30), "not a run record (its first line is not one)"},
        {"[1]\n", "not a run record (its first line is not one)"},
        {R"({"record":"1"})", "not a run record (its first line is not one)"},
        {R"({"wizard":"1.0.0"})", "not a run record (its first line is not one)"},
        {R"({"record":2,"wizard":"2.0.0"})" "\n" + kEnd,
         "written in format 2, which this wizard does not know"},
        {R"({"record":0})", "written in format 0, which this wizard does not know"},
    };
    for (const auto& [text, problem] : cases) {
        auto read = read_record("id", text, true);
        EXPECT_FALSE(read.readable) << text;
        EXPECT_EQ(read.problem, problem) << text;
    }
    // Labels of the wrong shape are left out, never a reason to refuse the record.
    for (const char* labels : {R"("appLabels":5)", R"("appLabels":["a"])", R"("appLabels":{"":"x","p":null,"q":""})"}) {
        auto read = read_record("id", std::string(R"({"record":1,)") + labels + "}", false);
        ASSERT_TRUE(read.readable) << labels;
        EXPECT_TRUE(read.summary.app_labels.empty()) << labels;
    }
    // Header fields of the wrong type are left empty, not refused.
    auto odd = read_record("id", R"({"record":1,"phone":5,"options":{"customerName":7}})", false);
    ASSERT_TRUE(odd.readable);
    EXPECT_EQ(odd.summary.serial, "");
    EXPECT_EQ(odd.summary.customer, "");
}

TEST(RecordReader, AListIsNewestFirstAndNamesWhatItSkipped) {
    TempDir dir;
    testing::write_file(dir / "20261214T080000.000Z_R1.jsonl", whole());
    // The end line is cut to `{"end":"f`, so this run is listed, but as interrupted. Its header
    // has the same start time as the first file's, so that field cannot be what puts the two in
    // order.
    testing::write_file(dir / "20261215T080000.000Z_R2.jsonl", kHeader + "\n" + kEnd.substr(0, 9));
    testing::write_file(dir / "20261216T080000.000Z_R3.jsonl", "");
    testing::write_file(dir / "20261217T080000.000Z_R4.jsonl", R"({"record":9})");
    testing::write_file(dir / "20261218T080000.000Z_R5.jsonl", "\x89PNG\r\n");
    testing::write_file(dir / "README.txt", "not a record, not named");
    auto listing = list_records(dir.path());
    // Five .jsonl files split into two records and three skipped. README.txt has another extension
    // and appears in neither list.
    ASSERT_EQ(listing.records.size(), 2u);
    EXPECT_EQ(listing.records[0].id, "20261215T080000.000Z_R2");
    EXPECT_EQ(listing.records[0].outcome, "interrupted");
    EXPECT_EQ(listing.records[1].id, "20261214T080000.000Z_R1");
    ASSERT_EQ(listing.skipped.size(), 3u);
    // The skipped files come newest first as well: R5, R4, R3.
    EXPECT_EQ(listing.skipped[0].file, "20261218T080000.000Z_R5.jsonl");
    EXPECT_EQ(listing.skipped[1].reason, "written in format 9, which this wizard does not know");
    EXPECT_EQ(listing.skipped[2].reason, "empty");

    // A folder that does not exist gives an empty list, as on a machine where no run was ever
    // recorded.
    EXPECT_TRUE(list_records(dir / "missing").records.empty());
}

TEST(RecordReader, AnIdNamesAFileInTheFolderAndNothingElse) {
    TempDir dir;
    testing::write_file(dir / "runs" / "20261214T080000.000Z_R1.jsonl", whole());
    // A whole, readable record one level above the folder. Without it "../secret" would fail
    // merely because there is no such file, and the test would prove nothing.
    testing::write_file(dir / "secret.jsonl", whole());
    auto runs = dir / "runs";
    EXPECT_TRUE(find_record(runs, "20261214T080000.000Z_R1", true).readable);
    // An id is the file name without its extension, so the full name of a record that exists is
    // refused too. The last id is built with an explicit length of 3, because a plain literal
    // would stop at the NUL and test only "a".
    for (const std::string& id : std::vector<std::string>{"../secret", "", ".", "..", "20261214T080000.000Z_R1.jsonl", "nope",
                           std::string("a\0b", 3)}) {
        auto read = find_record(runs, id, true);
        EXPECT_FALSE(read.readable) << id;
        EXPECT_EQ(read.problem, "no such record") << id;
    }
}

TEST(RecordReader, TheSheetComesFromThePhonesNewestFinishedRun) {
    TempDir dir;
    const std::string done_notes =
        R"({"event":"provisioning-done","ms":1,"at":"x","payload":{"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat",5]}],"missingPackages":["com.example.lost"],"signInAgain":["ali@gmail.com",7]}})";
    auto header = kHeader;
    header.replace(header.find(R"("serverDeviceNumber":"42")"), 25,
                   R"("serverDeviceNumber":"42","releaseNoticeDays":3,"autoReleaseDays":0)");
    testing::write_file(dir / "20261214T080000.000Z_R1.jsonl", header + "\n" + done_notes + "\n" + kEnd + "\n");
    // Newer, but cancelled; and a finished run of another phone.
    testing::write_file(dir / "20261215T080000.000Z_R1.jsonl",
                        kHeader + "\n" + R"({"end":"cancelled"})" + "\n");
    auto other = kHeader;
    other.replace(other.find(R"("serialNumber":"R58")"), 20, R"("serialNumber":"R59")");
    testing::write_file(dir / "20261216T080000.000Z_R2.jsonl", other + "\n" + kEnd + "\n");

    const SheetOwner ayse{.identity = "R58|SM-A505F|a50", .customer = "Ayşe Yılmaz", .support_number = "42"};
    auto sheet = last_sheet(dir.path(), ayse);
    EXPECT_EQ(sheet.dump(),
              R"({"customerName":"Ayşe Yılmaz","serverDeviceNumber":"42","phoneModel":"SM-A505F","started":"2026-12-15T19:22:33.123Z","releaseNoticeDays":3,"autoReleaseDays":0,"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":["com.example.lost"],"signInAgain":["ali@gmail.com"],"lockdown":null,"appLabels":{}})")
        << "a record written before labels were kept, and before phones were read back";
    // The names the run knew come with it.
    header.insert(header.size() - 1, R"(,"appLabels":{"com.example.chat":"Sohbet","com.example.lost":5})");
    testing::write_file(dir / "20261214T080000.000Z_R1.jsonl", header + "\n" + done_notes + "\n" + kEnd + "\n");
    EXPECT_EQ(last_sheet(dir.path(), ayse)["appLabels"].dump(), R"({"com.example.chat":"Sohbet"})");
    auto r59 = ayse;
    r59.identity = "R59|SM-A505F|a50";
    EXPECT_EQ(last_sheet(dir.path(), r59)["restoreNotes"], nlohmann::ordered_json::array());
    auto r60 = ayse;
    r60.identity = "R60|SM-A505F|a50";
    EXPECT_TRUE(last_sheet(dir.path(), r60).is_null());
}

TEST(RecordReader, TheLastResultSaysWhetherThePhoneWasLockedDown) {
    const auto done = [](std::string_view lockdown) {
        return fmt::format(
            R"({{"event":"provisioning-done","ms":1,"at":"x","payload":{{"restoreNotes":[],"missingPackages":[]{}}}}})",
            lockdown);
    };
    const std::string incomplete =
        R"(,"lockdown":{"complete":false,"missing":["accessibilityService"],"advice":[{"code":"accessibilityService","message":"Aç.\nSonra dene."},{"code":5},{"message":"kodsuz"}]})";
    struct Case {
        std::string name;
        std::string lines;
        std::optional<bool> complete;
        std::vector<std::string> missing;
        std::size_t advice;
    };
    const Case cases[] = {
        {"a wizard that did not read phones back", done(""), std::nullopt, {}, 0},
        {"locked down", done(R"(,"lockdown":{"complete":true,"missing":[],"advice":[]})"), true, {}, 0},
        {"not locked down", done(incomplete), false, {"accessibilityService"}, 1},
        // Only the last result counts: the reapply's.
        {"completed by the reapply",
         done(incomplete) + "\n" + done(R"(,"lockdown":{"complete":true,"missing":[],"advice":[]})"),
         true, {}, 0},
        {"a lockdown that cannot be read", done(R"(,"lockdown":"yes")"), false, {}, 0},
        {"complete is not a boolean", done(R"(,"lockdown":{"complete":"true"})"), false, {}, 0},
        {"missing of another type", done(R"(,"lockdown":{"complete":false,"missing":[1,"x"],"advice":{}})"),
         false, {"x"}, 0},
    };
    for (const auto& c : cases) {
        for (bool all : {false, true}) {
            auto read = read_record("id", kHeader + "\n" + c.lines + "\n", all);
            ASSERT_TRUE(read.readable) << c.name;
            EXPECT_TRUE(read.summary.has_result) << c.name;
            EXPECT_EQ(read.summary.lockdown_complete, c.complete) << c.name;
            EXPECT_EQ(read.summary.lockdown_missing, c.missing) << c.name;
            EXPECT_EQ(read.summary.lockdown_advice.size(), c.advice) << c.name;
        }
    }
    EXPECT_FALSE(read_record("id", kHeader + "\n" + kEnd + "\n", false).summary.has_result);
}

TEST(RecordReader, ThePhonesSheetSaysItIsNotLockedDown) {
    TempDir dir;
    // An older run that was locked down, and a newer one that was not and was cancelled while it
    // waited for "Tekrar Dene": the newer one's sheet, never the older one's.
    testing::write_file(dir / "20261214T080000.000Z_R1.jsonl",
                        kHeader + "\n" + R"({"event":"provisioning-done","ms":1,"at":"x","payload":{"restoreNotes":[],"missingPackages":[],"lockdown":{"complete":true,"missing":[],"advice":[]}}})" + "\n" + kEnd + "\n");
    testing::write_file(dir / "20261215T080000.000Z_R1.jsonl",
                        kHeader + "\n" + R"({"event":"provisioning-done","ms":1,"at":"x","payload":{"restoreNotes":[],"missingPackages":[],"lockdown":{"complete":false,"missing":["batteryExemption"],"advice":[{"code":"batteryExemption","message":"Pil."}]}}})" + "\n" + R"({"end":"cancelled"})" + "\n");
    auto sheet = last_sheet(dir.path(), {.identity = "R58|SM-A505F|a50", .customer = "Ayşe Yılmaz", .support_number = "42"});
    EXPECT_EQ(sheet["lockdown"].dump(),
              R"({"complete":false,"missing":["batteryExemption"],"advice":[{"code":"batteryExemption","message":"Pil."}]})");
}

// A record's first line, for the table below.
std::string header_of(std::string_view serial, std::string_view phone_fields, std::string_view customer,
                      std::string_view number) {
    return fmt::format(
        R"({{"record":1,"wizard":"1.0.0","started":"2026-12-15T19:22:33.123Z","phone":{{"serial":"{}",{}}},"options":{{"customerName":"{}","serverDeviceNumber":"{}","releaseNoticeDays":3,"autoReleaseDays":7}}}})",
        serial, phone_fields, customer, number);
}

// Wi-Fi serials are handed to the next phone on the network and cheap phones share one serial
// number: the sheet goes by who the phone says it is, and to the customer who asks, only.
TEST(RecordReader, ASheetNeverGoesToAnotherPhoneOrCustomer) {
    TempDir dir;
    const std::string wifi = "192.168.1.42:5555";
    const std::string cheap = R"("model":"Note 8","identity":"x","serialNumber":"0123456789ABCDEF","device":"note8")";
    const std::string cheap_other_model = R"("model":"Tab 3","identity":"x","serialNumber":"0123456789ABCDEF","device":"tab3")";
    const std::string cheap_other_device = R"("model":"Note 8","identity":"x","serialNumber":"0123456789ABCDEF","device":"note8pro")";
    const std::string real = R"("model":"SM-A505F","identity":"x","serialNumber":"R58M1234ABC","device":"a50")";
    // Written by a wizard before identities: the serial number alone, no device code.
    const std::string old = R"("model":"Note 8","identity":"0123456789ABCDEF")";
    const std::string end = "\n" + kEnd + "\n";
    // Oldest first; the same Wi-Fi address for all of them.
    testing::write_file(dir / "20261201T080000.000Z_a.jsonl", header_of(wifi, cheap, "Ayşe", "42") + end);
    testing::write_file(dir / "20261202T080000.000Z_b.jsonl", header_of(wifi, cheap_other_model, "Mehmet", "7") + end);
    testing::write_file(dir / "20261203T080000.000Z_c.jsonl", header_of(wifi, real, "Zeynep", "9") + end);
    testing::write_file(dir / "20261204T080000.000Z_d.jsonl", header_of(wifi, cheap_other_device, "Ayşe", "42") + end);
    testing::write_file(dir / "20261205T080000.000Z_e.jsonl", header_of(wifi, old, "Ayşe", "42") + end);
    // The first phone again, for another customer (sold on): newer, but not Ayşe's.
    testing::write_file(dir / "20261206T080000.000Z_f.jsonl", header_of(wifi, cheap, "Can", "5") + end);

    struct Case {
        const char* what;
        SheetOwner owner;
        const char* record;  // the id of the record whose sheet comes back; empty: none
    };
    const Case cases[] = {
        {"the cheap phone, for Ayşe", {"0123456789ABCDEF|Note 8|note8", "Ayşe", "42"}, "20261201T080000.000Z_a"},
        {"its buyer", {"0123456789ABCDEF|Note 8|note8", "Can", "5"}, "20261206T080000.000Z_f"},
        {"the same serial number on another model", {"0123456789ABCDEF|Tab 3|tab3", "Mehmet", "7"}, "20261202T080000.000Z_b"},
        {"the other model asking for Ayşe's sheet", {"0123456789ABCDEF|Tab 3|tab3", "Ayşe", "42"}, ""},
        {"the same model, another device code", {"0123456789ABCDEF|Note 8|note8pro", "Ayşe", "42"}, "20261204T080000.000Z_d"},
        {"another phone that got the Wi-Fi address", {"R58M1234ABC|SM-A505F|a50", "Zeynep", "9"}, "20261203T080000.000Z_c"},
        {"that phone asking for Ayşe's", {"R58M1234ABC|SM-A505F|a50", "Ayşe", "42"}, ""},
        {"the right customer, another support number", {"0123456789ABCDEF|Note 8|note8", "Ayşe", "43"}, ""},
        {"the serial number alone (the old record's identity)", {"0123456789ABCDEF", "Ayşe", "42"}, ""},
        {"the Wi-Fi address", {wifi, "Ayşe", "42"}, ""},
        {"a phone that says nothing of itself", {"", "Ayşe", "42"}, ""},
    };
    const auto listing = list_records(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sheet = last_sheet(dir.path(), c.owner);
        if (!*c.record) {
            EXPECT_TRUE(sheet.is_null()) << sheet.dump();
            continue;
        }
        ASSERT_TRUE(sheet.is_object());
        auto it = std::find_if(listing.records.begin(), listing.records.end(),
                               [&](const Summary& s) { return s.id == c.record; });
        ASSERT_NE(it, listing.records.end());
        EXPECT_EQ(sheet["customerName"], it->customer);
        EXPECT_EQ(sheet["phoneModel"], it->model);
        EXPECT_EQ(it->identity, c.owner.identity);
    }
    // The old record is still listed and read; it belongs to no phone.
    auto old_record = find_record(dir.path(), "20261205T080000.000Z_e", false);
    ASSERT_TRUE(old_record.readable);
    EXPECT_EQ(old_record.summary.identity, "");
}

}  // namespace
}  // namespace tavelle::record
