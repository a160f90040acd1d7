#include "shopdb/store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tavelle::shopdb {

namespace {

// The key of the transaction lock the upgrades take: "tavelle-schema" in ASCII, as a number.
constexpr std::string_view kUpgradeLock = "SELECT pg_advisory_xact_lock(7308604759774635373)";

// Each entry: the statements that take the tables from the version before it to its own.
const std::vector<std::vector<std::string_view>> kUpgrades = {
    {
        "CREATE TABLE runs ("
        " id text PRIMARY KEY,"
        " computer text NOT NULL,"
        " identity text NOT NULL DEFAULT '',"
        " serial text NOT NULL DEFAULT '',"
        " model text NOT NULL DEFAULT '',"
        " customer text NOT NULL DEFAULT '',"
        " support_number text NOT NULL DEFAULT '',"
        " started text NOT NULL,"
        " ended text,"
        " outcome text NOT NULL DEFAULT 'interrupted',"
        " restored integer NOT NULL DEFAULT 0,"
        " missing integer NOT NULL DEFAULT 0)",
        "CREATE INDEX runs_newest ON runs (started DESC, id DESC)",
        "CREATE INDEX runs_phone ON runs (identity, customer, support_number, started DESC)",
        "CREATE TABLE run_lines ("
        " run_id text NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
        " line_no integer NOT NULL,"
        " line json NOT NULL,"
        " PRIMARY KEY (run_id, line_no))",
        "CREATE TABLE phone_locks ("
        " identity text PRIMARY KEY,"
        " computer text NOT NULL,"
        " serial text NOT NULL DEFAULT '',"
        " lock_key bigint NOT NULL,"
        " since timestamptz NOT NULL DEFAULT now())",
    },
};

std::expected<void, Failure> in_transaction(Connection& c, auto&& body) {
    if (auto begun = c.exec("BEGIN"); !begun) return std::unexpected(begun.error());
    auto done = body();
    if (!done) {
        (void)c.exec("ROLLBACK");
        return std::unexpected(done.error());
    }
    if (auto committed = c.exec("COMMIT"); !committed) return std::unexpected(committed.error());
    return {};
}

std::optional<std::string> opt(std::string_view s) { return std::string(s); }

}  // namespace

std::expected<void, Failure> migrate(Connection& c) {
    for (std::size_t i = 0; i < kUpgrades.size(); ++i) {
        const int version = static_cast<int>(i) + 1;
        auto step = in_transaction(c, [&]() -> std::expected<void, Failure> {
            if (auto locked = c.exec(kUpgradeLock); !locked) return std::unexpected(locked.error());
            auto made = c.exec(
                "CREATE TABLE IF NOT EXISTS schema_version (version integer PRIMARY KEY)");
            if (!made) return std::unexpected(made.error());
            auto have = c.exec("SELECT 1 FROM schema_version WHERE version >= $1",
                               {std::to_string(version)});
            if (!have) return std::unexpected(have.error());
            if (!have->empty()) return {};
            for (auto statement : kUpgrades[i]) {
                if (auto done = c.exec(statement); !done) return std::unexpected(done.error());
            }
            auto noted = c.exec("INSERT INTO schema_version (version) VALUES ($1)",
                                {std::to_string(version)});
            if (!noted) return std::unexpected(noted.error());
            return {};
        });
        if (!step) return step;
    }
    return {};
}

std::expected<Store, Failure> Store::open(const Settings& settings, std::chrono::seconds timeout) {
    auto connection = Connection::open(settings.conninfo, timeout);
    if (!connection) return std::unexpected(connection.error());
    if (auto upgraded = migrate(*connection); !upgraded) return std::unexpected(upgraded.error());
    return Store(std::move(*connection));
}

std::expected<std::pair<long, std::string>, Failure> Store::shipped(std::string_view id) {
    auto rows = connection_.exec(
        "SELECT r.computer, (SELECT coalesce(max(line_no), 0) FROM run_lines WHERE run_id = r.id)"
        " FROM runs r WHERE r.id = $1",
        {opt(id)});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::pair<long, std::string>{0, ""};
    const auto& row = rows->front();
    auto count = row.size() == 2 ? read_count(row[1]) : std::nullopt;
    if (!count || !row[0]) return std::unexpected(Failure{.state = {}, .reason = "unreadable row"});
    return std::pair<long, std::string>{*count, row[0]->substr(0, kTextMax)};
}

std::expected<bool, Failure> Store::ship(const RunRow& run,
                                         const std::vector<std::pair<long, std::string>>& lines) {
    bool ours = true;
    auto done = in_transaction(connection_, [&]() -> std::expected<void, Failure> {
        auto upserted = connection_.exec(
            "INSERT INTO runs (id, computer, identity, serial, model, customer, support_number,"
            " started, ended, outcome, restored, missing)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)"
            " ON CONFLICT (id) DO UPDATE SET identity = excluded.identity,"
            " serial = excluded.serial, model = excluded.model, customer = excluded.customer,"
            " support_number = excluded.support_number, started = excluded.started,"
            " ended = excluded.ended, outcome = excluded.outcome, restored = excluded.restored,"
            " missing = excluded.missing WHERE runs.computer = excluded.computer"
            " RETURNING id",
            {opt(run.id), opt(run.computer), opt(run.identity), opt(run.serial), opt(run.model),
             opt(run.customer), opt(run.support_number), opt(run.started),
             run.ended.empty() ? std::nullopt : opt(run.ended), opt(run.outcome),
             std::to_string(run.restored), std::to_string(run.missing)});
        if (!upserted) return std::unexpected(upserted.error());
        if (upserted->empty()) {
            ours = false;
            return {};
        }
        // The lines go as one JSON array of [number, line] pairs: one parameter, one statement.
        if (lines.empty()) return {};
        auto batch = nlohmann::json::array();
        for (const auto& [number, line] : lines) batch.push_back({number, line});
        auto inserted = connection_.exec(
            "INSERT INTO run_lines (run_id, line_no, line)"
            " SELECT $1, (e->>0)::integer, (e->>1)::json FROM json_array_elements($2::json) e"
            " ON CONFLICT (run_id, line_no) DO NOTHING",
            {opt(run.id), batch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
        if (!inserted) return std::unexpected(inserted.error());
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return ours;
}

std::expected<std::vector<RunRow>, Failure> Store::list_runs(std::size_t* skipped) {
    auto rows = connection_.exec(fmt::format("SELECT {} FROM runs ORDER BY started DESC, id DESC",
                                             kRunColumns));
    if (!rows) return std::unexpected(rows.error());
    std::vector<RunRow> out;
    out.reserve(rows->size());
    std::size_t bad = 0;
    for (const auto& row : *rows) {
        if (auto run = read_run_row(row)) {
            out.push_back(std::move(*run));
        } else {
            ++bad;
        }
    }
    if (skipped) *skipped = bad;
    return out;
}

std::expected<std::optional<std::string>, Failure> Store::record_text(std::string_view id) {
    if (!valid_run_id(id)) return std::optional<std::string>();
    auto rows = connection_.exec(
        "SELECT line FROM run_lines WHERE run_id = $1 ORDER BY line_no", {opt(id)});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<std::string>();
    std::string text;
    for (const auto& row : *rows) {
        // A line that does not read is left out, as a reader of the file skips a broken one.
        if (row.size() != 1) continue;
        if (auto line = read_line_field(row[0])) {
            text += *line;
            text += '\n';
        }
    }
    return std::optional<std::string>(std::move(text));
}

std::expected<std::optional<std::string>, Failure> Store::last_finished(
    std::string_view identity, std::string_view customer, std::string_view support_number) {
    if (identity.empty()) return std::optional<std::string>();
    auto rows = connection_.exec(
        "SELECT id FROM runs WHERE identity = $1 AND customer = $2 AND support_number = $3"
        " AND outcome = 'finished' ORDER BY started DESC, id DESC LIMIT 1",
        {opt(identity), opt(customer), opt(support_number)});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty() || rows->front().size() != 1 || !rows->front()[0] ||
        !valid_run_id(*rows->front()[0])) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(*rows->front()[0]);
}

std::int64_t lock_key(std::string_view identity) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : identity) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash);
}

std::expected<PhoneClaim, PhoneClaim::Refusal> PhoneClaim::take(const Settings& settings,
                                                               std::string_view identity,
                                                               std::string_view serial,
                                                               std::chrono::seconds timeout) {
    auto unreachable = [](Failure f) { return Refusal{.busy = false, .holder = {}, .failure = std::move(f)}; };
    auto store = Store::open(settings, timeout);
    if (!store) return std::unexpected(unreachable(store.error()));
    auto& c = store->connection();
    const auto key = std::to_string(lock_key(identity));
    auto taken = c.exec("SELECT pg_try_advisory_lock($1::bigint)", {key});
    if (!taken) return std::unexpected(unreachable(taken.error()));
    const bool got = !taken->empty() && taken->front().size() == 1 && taken->front()[0] == "t";
    if (!got) {
        auto who = c.exec("SELECT computer FROM phone_locks WHERE identity = $1", {opt(identity)});
        std::string holder;
        if (who && !who->empty() && who->front().size() == 1 && who->front()[0]) {
            const auto said = who->front()[0]->substr(0, kTextMax);
            if (!said.empty()) holder = computer_name(said);
        }
        return std::unexpected(Refusal{.busy = true, .holder = std::move(holder), .failure = {}});
    }
    auto noted = c.exec(
        "INSERT INTO phone_locks (identity, computer, serial, lock_key, since)"
        " VALUES ($1, $2, $3, $4::bigint, now())"
        " ON CONFLICT (identity) DO UPDATE SET computer = excluded.computer,"
        " serial = excluded.serial, lock_key = excluded.lock_key, since = now()",
        {opt(identity), opt(settings.computer), opt(serial), key});
    if (!noted) return std::unexpected(unreachable(noted.error()));
    return PhoneClaim(std::move(c));
}

std::expected<std::vector<std::string>, Failure> Store::held_elsewhere(std::string_view computer) {
    // An advisory lock on a bigint key shows in pg_locks as its high half (classid) and low half
    // (objid), with objsubid 1.
    auto rows = connection_.exec(
        "SELECT p.serial FROM phone_locks p JOIN pg_locks l ON l.locktype = 'advisory'"
        " AND l.granted AND l.objsubid = 1"
        " AND ((l.classid::bigint << 32) | l.objid::bigint) = p.lock_key"
        " WHERE p.computer <> $1 AND p.serial <> '' LIMIT 1000",
        {opt(computer)});
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> out;
    for (const auto& row : *rows) {
        if (row.size() == 1 && row[0] && row[0]->size() <= kTextMax) out.push_back(*row[0]);
    }
    return out;
}

}  // namespace tavelle::shopdb
