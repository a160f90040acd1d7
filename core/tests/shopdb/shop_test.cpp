// Two wizard folders with different computer names sharing one real PostgreSQL server: each
// lists both computers' runs, a server stopped mid-run loses and doubles no line, a phone held by
// one computer is refused to the other with its name, and a sheet made at one is reprinted at the
// other. Skipped, saying why, where the server programs are missing.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "app/app.hpp"
#include "console/runs.hpp"
#include "lib/core_texts.hpp"
#include "lib/events.hpp"
#include "provision/phone_lock.hpp"
#include "record/format.hpp"
#include "record/recorder.hpp"
#include "shopdb/busy.hpp"
#include "shopdb/pg_server.hpp"
#include "shopdb/sheets.hpp"
#include "shopdb/shipper.hpp"
#include "shopdb/store.hpp"
#include "support/test_support.hpp"

namespace tavelle::shopdb {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kBound = 30s;

const Shipper::Options kQuick{.batch = 40,
                              .first_pause = 20ms,
                              .longest_pause = 200ms,
                              .idle = 100ms,
                              .gather = 0ms};

// One computer of the shop: a wizard folder, its record keeper and its shipper.
struct Computer {
    Computer(const std::string& name, const std::string& conninfo)
        : settings{.conninfo = conninfo, .computer = name},
          recorder(dir / "runs", events, "1.0.0"),
          shipper(settings, dir / "runs", [this](bool w) { waiting = w; }, kQuick) {}
    testing::TempDir dir;
    Events events;
    Settings settings;
    record::Recorder recorder;
    std::atomic<bool> waiting{false};
    Shipper shipper;

    // A run on the phone `identity`: `lines` diagnostic lines, then (when `finish`) its result.
    void run(const std::string& serial, const std::string& identity, const std::string& customer,
             int lines, bool finish = true) {
        auto id = recorder.begin(serial, {{"customerName", customer}, {"serverDeviceNumber", "42"},
                                          {"releaseNoticeDays", 3}, {"autoReleaseDays", 7}});
        recorder.open(id, record::Phone{.serial = serial, .model = "Pixel 7", .identity = identity,
                                        .serial_number = serial, .device = "panther"});
        for (int i = 0; i < lines; ++i) diagnostic(i);
        if (finish) done();
    }
    void diagnostic(int i) {
        recorder.fact("diagnostic", {{"line", "[test] satır " + std::to_string(i)}});
        shipper.poke();
    }
    void done() {
        recorder.event("provisioning-done",
                       {{"restoreNotes", ordered_json::array()}, {"missingPackages", ordered_json::array()}});
        shipper.poke();
    }
    fs::path only_record() {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir / "runs")) found.push_back(e.path());
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : found.front();
    }
};

class ShopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server = new testing::PgServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->available()) GTEST_SKIP() << server->why();
        // A database of the test's own.
        static int next = 0;
        db = "shop" + std::to_string(::getpid()) + "_" + std::to_string(next++);
        auto admin = Connection::open(server->conninfo(), 10s);
        ASSERT_TRUE(admin) << admin.error().reason;
        ASSERT_TRUE(admin->exec("CREATE DATABASE " + db));
        conninfo = server->conninfo(db);
    }
    Store store() {
        auto s = Store::open(Settings{.conninfo = conninfo, .computer = "test"}, 10s);
        EXPECT_TRUE(s) << (s ? "" : s.error().reason);
        return std::move(*s);
    }
    long count(const std::string& sql, std::vector<std::optional<std::string>> params = {}) {
        auto s = store();
        auto rows = s.connection().exec(sql, params);
        EXPECT_TRUE(rows);
        return rows && !rows->empty() && rows->front()[0] ? std::stol(*rows->front()[0]) : -1;
    }

    static testing::PgServer* server;
    std::string db;
    std::string conninfo;
};
testing::PgServer* ShopTest::server = nullptr;

TEST_F(ShopTest, TwoComputersRecordRunsAndEachListsBoth) {
    Computer a("Masa 1", conninfo);
    Computer b("Masa 2", conninfo);
    a.run("R1", "R1|Pixel 7|panther", "Ayşe", 5);
    b.run("192.168.1.9:5555", "R2|Pixel 7|panther", "Mehmet", 7);
    ASSERT_TRUE(a.shipper.wait_shipped(kBound));
    ASSERT_TRUE(b.shipper.wait_shipped(kBound));

    for (auto* at : {&a, &b}) {
        std::ostringstream out, err;
        ASSERT_EQ(runs_command({"--json"}, at->dir / "runs", out, err, at->settings), 0) << err.str();
        auto listed = ordered_json::parse(out.str());
        ASSERT_EQ(listed["records"].size(), 2u) << out.str();
        std::set<std::string> computers;
        for (const auto& r : listed["records"]) computers.insert(r["computer"].get<std::string>());
        EXPECT_EQ(computers, (std::set<std::string>{"Masa 1", "Masa 2"}));
        EXPECT_EQ(listed["records"][0]["outcome"], "finished");
        // `--local` reads this computer's folder only.
        std::ostringstream local, local_err;
        ASSERT_EQ(runs_command({"--local", "--json"}, at->dir / "runs", local, local_err, at->settings), 0);
        EXPECT_EQ(ordered_json::parse(local.str())["records"].size(), 1u);
    }
    // A run's id is the same in the folder and in the database, and `show` reads it from there.
    const auto id = b.only_record().stem().string();
    std::ostringstream shown, err;
    ASSERT_EQ(runs_command({"show", id, "--json"}, a.dir / "runs", shown, err, a.settings), 0)
        << err.str();
    std::ifstream file(b.only_record());
    std::stringstream whole;
    whole << file.rdbuf();
    EXPECT_EQ(shown.str(), whole.str());
    // The text listing names the computer; the CSV writes every field quoted.
    std::ostringstream text, csv, e2;
    ASSERT_EQ(runs_command({}, a.dir / "runs", text, e2, a.settings), 0);
    EXPECT_NE(text.str().find("Masa 2"), std::string::npos);
    ASSERT_EQ(runs_command({"--csv"}, a.dir / "runs", csv, e2, a.settings), 0);
    EXPECT_EQ(csv.str().rfind("\"id\",\"computer\",", 0), 0u) << csv.str();
    EXPECT_NE(csv.str().find("\"Masa 1\""), std::string::npos);
}

TEST_F(ShopTest, AServerStoppedMidRunLosesAndDoublesNoLine) {
    Computer a("Masa 1", conninfo);
    a.run("R1", "R1|Pixel 7|panther", "Ayşe", 30, /*finish=*/false);
    ASSERT_TRUE(a.shipper.wait_shipped(kBound));
    ASSERT_TRUE(server->stop());
    for (int i = 30; i < 120; ++i) a.diagnostic(i);
    a.done();
    // The run ends on its own; the lines wait, and the page is told so.
    EXPECT_FALSE(a.shipper.wait_shipped(300ms));
    EXPECT_TRUE(a.waiting.load());
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(a.shipper.wait_shipped(kBound));
    EXPECT_FALSE(a.waiting.load());

    auto file = a.only_record();
    auto lines = numbered_lines(testing::read_file(file));
    const auto id = file.stem().string();
    EXPECT_EQ(count("SELECT count(*) FROM run_lines WHERE run_id = $1", {id}),
              static_cast<long>(lines.size()));
    EXPECT_EQ(count("SELECT count(DISTINCT line::text) FROM run_lines WHERE run_id = $1", {id}),
              static_cast<long>(lines.size()));
    auto s = store();
    auto text = s.record_text(id);
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, testing::read_file(file));
    EXPECT_EQ(count("SELECT count(*) FROM runs WHERE id = $1 AND outcome = 'finished' AND ended IS NOT NULL", {id}), 1);

    // Sent again (a shipper that died before it knew), the lines are stored once.
    auto row = summary_of(id, testing::read_file(file), "Masa 1");
    ASSERT_TRUE(row);
    ASSERT_TRUE(s.ship(*row, lines));
    EXPECT_EQ(count("SELECT count(*) FROM run_lines WHERE run_id = $1", {id}),
              static_cast<long>(lines.size()));
}

TEST_F(ShopTest, AtTheNextStartTheUnsentRestGoesFromWhereTheDatabaseSaysItStopped) {
    testing::TempDir dir;
    Events events;
    record::Recorder recorder(dir / "runs", events, "1.0.0");
    auto id = recorder.begin("R1", ordered_json::object());
    recorder.open(id, record::Phone{.serial = "R1", .model = "M", .identity = "R1|M|d",
                                    .serial_number = "R1", .device = "d"});
    for (int i = 0; i < 10; ++i) recorder.fact("diagnostic", {{"line", std::to_string(i)}});
    recorder.stop(record::kCancelled);
    Settings settings{.conninfo = conninfo, .computer = "Masa 1"};
    {
        Shipper first(settings, dir / "runs", {}, kQuick);
        ASSERT_TRUE(first.wait_shipped(kBound));
        EXPECT_EQ(first.lines_sent(), 12u);
    }
    Shipper again(settings, dir / "runs", {}, kQuick);
    ASSERT_TRUE(again.wait_shipped(kBound));
    EXPECT_EQ(again.lines_sent(), 0u);
}

TEST_F(ShopTest, ASecondComputersStartOnAHeldPhoneIsRefusedAndNamesTheFirst) {
    testing::TempDir locks_a, locks_b;
    provision::PhoneLocks a(locks_a / "l"), b(locks_b / "l");
    const Settings at_a{.conninfo = conninfo, .computer = "Masa 1"};
    const Settings at_b{.conninfo = conninfo, .computer = "Masa 2"};
    auto held = a.take_shop(at_a, "R1|Pixel 7|panther", "serial");
    ASSERT_TRUE(held);
    // The same program's second start shares the hold.
    EXPECT_TRUE(a.take_shop(at_a, "R1|Pixel 7|panther", "serial"));
    auto refused = b.take_shop(at_b, "R1|Pixel 7|panther", "serial");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().busy);
    EXPECT_EQ(refused.error().holder, "Masa 1");
    // Another phone is free.
    EXPECT_TRUE(b.take_shop(at_b, "R2|Pixel 7|panther", "serial"));
    // The lock ends with its connection.
    held = {};
    auto now = b.take_shop(at_b, "R1|Pixel 7|panther", "serial");
    EXPECT_TRUE(now);
}

TEST_F(ShopTest, TheDeviceSearchSeesAPhoneAnotherComputerHolds) {
    testing::TempDir locks;
    provision::PhoneLocks a(locks / "l");
    const Settings at_a{.conninfo = conninfo, .computer = "Masa 1"};
    BusyPhones seen_by_b(Settings{.conninfo = conninfo, .computer = "Masa 2"}, 20ms);
    BusyPhones seen_by_a(at_a, 20ms);
    auto held = a.take_shop(at_a, "R1|Pixel 7|panther", "192.168.1.42:5555");
    ASSERT_TRUE(held);
    EXPECT_TRUE(testing::eventually([&] { return seen_by_b.busy("192.168.1.42:5555"); }));
    EXPECT_FALSE(seen_by_b.busy("R2"));
    // Its own computer's phone is this computer's business (the file lock's).
    EXPECT_FALSE(seen_by_a.busy("192.168.1.42:5555"));
    held = {};
    EXPECT_TRUE(testing::eventually([&] { return !seen_by_b.busy("192.168.1.42:5555"); }));
}

TEST_F(ShopTest, ADatabaseOutOfReachIsNotABusyPhone) {
    testing::TempDir locks, nowhere;
    provision::PhoneLocks a(locks / "l");
    auto refused = a.take_shop(
        Settings{.conninfo = "host=" + nowhere.path().string() + " dbname=x user=x", .computer = "M"},
        "R1|Pixel 7|panther", "R1");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().busy);
}

TEST_F(ShopTest, APhoneSetUpAtOneComputerIsReprintedAtAnother) {
    Computer a("Masa 1", conninfo);
    a.run("R1", "R1|Pixel 7|panther", "Ayşe", 3);
    ASSERT_TRUE(a.shipper.wait_shipped(kBound));
    const Settings at_b{.conninfo = conninfo, .computer = "Masa 2"};
    auto sheet = find_sheet(at_b, "R1|Pixel 7|panther", "Ayşe", "42");
    ASSERT_TRUE(sheet.is_object()) << sheet.dump();
    EXPECT_EQ(sheet["customerName"], "Ayşe");
    EXPECT_EQ(sheet["phoneModel"], "Pixel 7");
    EXPECT_EQ(sheet["releaseNoticeDays"], 3);
    // Only for the customer and support number the asker shows.
    EXPECT_TRUE(find_sheet(at_b, "R1|Pixel 7|panther", "Başkası", "42").is_null());
    EXPECT_TRUE(find_sheet(at_b, "R1|Pixel 7|panther", "Ayşe", "43").is_null());
    EXPECT_TRUE(find_sheet(at_b, "", "Ayşe", "42").is_null());
}

TEST_F(ShopTest, HostileRowsInTheDatabaseAreSkippedNotShown) {
    auto s = store();
    ASSERT_TRUE(s.connection().exec(
        "INSERT INTO runs (id, computer, started, outcome, restored) VALUES"
        " ('../escape', 'x', 's', 'finished', 0),"
        " ('ok-1', 'Masa\x1b[31m', '2027-01-01T00:00:00.000Z', 'finished', 0),"
        " ('big', 'x', 's', 'finished', 0)"));
    ASSERT_TRUE(s.connection().exec("UPDATE runs SET customer = repeat('x', 100000) WHERE id = 'big'"));
    std::size_t skipped = 0;
    auto runs = s.list_runs(&skipped);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(skipped, 2u);
    std::ostringstream out, err;
    ASSERT_EQ(runs_command({}, fs::path("/nonexistent"), out, err,
                           Settings{.conninfo = conninfo, .computer = "t"}), 0);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
    EXPECT_NE(out.str().find("\\u001b"), std::string::npos);
}

TEST_F(ShopTest, TheTablesAreMadeOnceWhoeverComesFirst) {
    auto one = store();
    auto two = store();
    ASSERT_TRUE(migrate(one.connection()));
    EXPECT_EQ(count("SELECT count(*) FROM schema_version"), kSchemaVersion);
}

// A wizard folder's config.json as the App reads it: with a password the database is refused (the
// page gets the sentence from get_dev_flags) and the wizard runs as without one.
TEST(ShopConfig, APasswordInConfigIsRefusedAndTheWizardRunsAsWithoutADatabase) {
    struct Case {
        const char* what;
        std::string config;
        bool used;
        std::string_view notice;
    };
    const Case cases[] = {
        {"password", R"({"database": "postgresql://tavelle:gizli@shop/tavelle"})", false,
         texts::kShopDbPassword},
        {"no database", R"({"devScreenJump": false})", false, ""},
        {"a database", R"({"database": "service=tavelle", "computerName": "Masa 1"})", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        testing::write_file(dir / "config.json", c.config);
        App app(App::Options{.exe_dir = dir.path(), .threads = 2});
        EXPECT_EQ(app.shop().has_value(), c.used);
        EXPECT_EQ(app.shipper() != nullptr, c.used);
        EXPECT_EQ(app.shop_refusal(), c.notice);
        std::promise<CommandResult> flags;
        app.call("get_dev_flags", nullptr, [&](CommandResult r) { flags.set_value(std::move(r)); });
        auto answer = flags.get_future().get();
        ASSERT_TRUE(answer);
        if (c.notice.empty()) {
            EXPECT_FALSE(answer->contains("shopNotice"));
        } else {
            EXPECT_EQ((*answer)["shopNotice"], c.notice);
        }
    }
}

TEST(ShopCsv, CellsAreQuotedAndNeverAFormula) {
    EXPECT_EQ(csv_cell("Ayşe"), "\"Ayşe\"");
    EXPECT_EQ(csv_cell("a\"b,c"), "\"a\"\"b,c\"");
    EXPECT_EQ(csv_cell("=HYPERLINK(\"x\")"), "\"'=HYPERLINK(\"\"x\"\")\"");
    EXPECT_EQ(csv_cell("+1"), "\"'+1\"");
    EXPECT_EQ(csv_cell("a\nb\x1b"), "\"a\\u000ab\\u001b\"");
}

}  // namespace
}  // namespace tavelle::shopdb
