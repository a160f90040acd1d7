#pragma once
// The shop's database as the wizard uses it: its own tables, made and upgraded by the wizard,
// and the few statements it runs on them. Every call blocks (bounded by the connection's
// time-out): the shipper's thread and the blocking workers make them, never a run's own steps.
//
// The tables (version 1):
//
//   schema_version (version integer PRIMARY KEY)            one row per upgrade applied
//   runs       (id text PRIMARY KEY, computer, identity, serial, model, customer, support_number,
//               started, ended, outcome text; restored, missing integer)
//   run_lines  (run_id text REFERENCES runs, line_no integer, line json,
//               PRIMARY KEY (run_id, line_no))              a line sent twice is stored once
//   phone_locks (identity text PRIMARY KEY, computer, serial text, lock_key bigint,
//                since timestamptz)                         who last took a phone's advisory lock
//
// Each upgrade is one transaction, under a transaction-level advisory lock, so two computers
// starting at once upgrade once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shopdb/pg.hpp"
#include "shopdb/rows.hpp"
#include "shopdb/settings.hpp"

namespace tavelle::shopdb {

inline constexpr int kSchemaVersion = 1;
// Bounds every connect and statement.
inline constexpr std::chrono::seconds kTimeout{5};

// Applies the upgrades the database lacks. A database of a newer version is used as it is.
std::expected<void, Failure> migrate(Connection& connection);

class Store {
  public:
    // Connects and upgrades the tables.
    static std::expected<Store, Failure> open(const Settings& settings,
                                              std::chrono::seconds timeout = kTimeout);

    // The highest line number of run `id` the database holds (0 for none), and the computer that
    // sent it (empty when the run is not there).
    std::expected<std::pair<long, std::string>, Failure> shipped(std::string_view id);

    // Stores the run's summary and its lines (number, line), in one transaction; lines the
    // database holds already are left as they are. A run of the same id from another computer
    // is left alone: false.
    std::expected<bool, Failure> ship(const RunRow& run,
                                      const std::vector<std::pair<long, std::string>>& lines);

    // Every computer's runs, newest first; `skipped` counts the rows that did not read.
    std::expected<std::vector<RunRow>, Failure> list_runs(std::size_t* skipped = nullptr);

    // One run's record as its file holds it (its lines in order, each with its line feed);
    // nullopt when the database has no such run.
    std::expected<std::optional<std::string>, Failure> record_text(std::string_view id);

    // The newest finished run of the phone `identity` for that customer and support number.
    std::expected<std::optional<std::string>, Failure> last_finished(std::string_view identity,
                                                                     std::string_view customer,
                                                                     std::string_view support_number);

    // The adb serials of the phones another computer than `computer` holds now.
    std::expected<std::vector<std::string>, Failure> held_elsewhere(std::string_view computer);

    Connection& connection() { return connection_; }

  private:
    explicit Store(Connection c) : connection_(std::move(c)) {}
    Connection connection_;
};

// The advisory lock's key for a phone: a 64-bit FNV-1a of its identity, the same in every
// wizard and version.
std::int64_t lock_key(std::string_view identity);

// A phone held for a run on a connection of its own: the lock ends with the connection, so a
// wizard that dies or loses the server leaves no phone held.
class PhoneClaim {
  public:
    struct Refusal {
        // Another computer holds the phone; `holder` names it (empty when it did not say).
        bool busy = false;
        std::string holder;
        Failure failure;  // when not busy: why the database could not be asked
    };

    // `serial` is the one adb lists the phone under, for the other computers' device search.
    static std::expected<PhoneClaim, Refusal> take(const Settings& settings,
                                                   std::string_view identity,
                                                   std::string_view serial,
                                                   std::chrono::seconds timeout = kTimeout);

    PhoneClaim(PhoneClaim&&) noexcept = default;
    PhoneClaim& operator=(PhoneClaim&&) noexcept = default;

  private:
    explicit PhoneClaim(Connection c) : connection_(std::move(c)) {}
    Connection connection_;
};

}  // namespace tavelle::shopdb
