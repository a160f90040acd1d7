/*
 * Opens a libpq connection with its time limits set, runs one statement at a time and copies the
 * whole result into plain rows. open() puts the raw handle under its owner first, then checks the
 * link and sets the server's statement limit through exec(), so a Connection it hands out has
 * already run one statement. A connect that fails leaves the SQLSTATE empty; a refused statement
 * carries the one found in its result, if there is one.
 */
#include "shopdb/pg.hpp"

#include <libpq-fe.h>

#include <fmt/format.h>

namespace tavelle::shopdb {

namespace {

constexpr std::size_t kReasonMax = 300;

// The first line of libpq's message, short: what the server or the network said.
std::string short_reason(const char* message) {
    std::string text = message ? message : "";
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    if (text.size() > kReasonMax) text.resize(kReasonMax);
    for (auto& c : text) {
        // Tabs and carriage returns become spaces, which keeps the reason printable on one line.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return text.empty() ? std::string("no answer") : text;
}

}  // namespace

void Connection::Close::operator()(pg_conn* c) const { PQfinish(c); }

std::expected<Connection, Failure> Connection::open(const std::string& conninfo,
                                                    std::chrono::seconds timeout) {
    // libpq takes a connect_timeout of zero as no limit at all, so anything below 1 is raised to
    // 1.
    const auto seconds = std::to_string(std::max<long long>(1, timeout.count()));
    // The string's own words first; what follows overrides nothing it says except these bounds
    // and the application's name, which shows in the server's activity list.
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {conninfo.c_str(), seconds.c_str(), "tavelle-wizard", nullptr};
    // Expanding makes libpq read the dbname value as a whole connection string instead of a
    // database's name.
    pg_conn* raw = PQconnectdbParams(keys, values, /*expand_dbname=*/1);
    // Owned before the checks below: a failed connect still returns a handle that needs PQfinish.
    Connection connection(raw);
    if (!raw) return std::unexpected(Failure{.state = {}, .reason = "out of memory"});
    // The server's notices ("relation already exists, skipping") are no one's business: libpq
    // would print them on standard error.
    PQsetNoticeProcessor(raw, [](void*, const char*) {}, nullptr);
    if (PQstatus(raw) != CONNECTION_OK) {
        return std::unexpected(Failure{.state = {}, .reason = short_reason(PQerrorMessage(raw))});
    }
    // The server counts this limit in milliseconds: a timeout of 5 seconds is sent as 5000.
    auto bound = connection.exec(fmt::format("SET statement_timeout = {}", timeout.count() * 1000));
    if (!bound) return std::unexpected(bound.error());
    return connection;
}

Connection::~Connection() = default;

bool Connection::ok() const { return conn_ && PQstatus(conn_.get()) == CONNECTION_OK; }

std::expected<Rows, Failure> Connection::exec(std::string_view sql,
                                              const std::vector<std::optional<std::string>>& params) {
    if (!conn_) return std::unexpected(Failure{.state = {}, .reason = "not connected"});
    std::vector<const char*> values;
    values.reserve(params.size());
    // The pointers borrow from `params`, which outlives the call; a null pointer sends SQL NULL,
    // which differs from an empty text.
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    const std::string text(sql);
    std::unique_ptr<pg_result, void (*)(pg_result*)> result(
        PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr,
                     values.data(), nullptr, nullptr, 0),
        PQclear);
    // libpq gives no result when memory runs out or the statement could not be sent; the reason
    // then stands on the connection, not on a result.
    if (!result) {
        return std::unexpected(
            Failure{.state = {}, .reason = short_reason(PQerrorMessage(conn_.get()))});
    }
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        return std::unexpected(Failure{.state = state ? state : "",
                                       .reason = short_reason(PQresultErrorMessage(result.get()))});
    }
    Rows rows;
    const int count = PQntuples(result.get());
    const int fields = PQnfields(result.get());
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        Row row;
        row.reserve(static_cast<std::size_t>(fields));
        for (int f = 0; f < fields; ++f) {
            // PQgetvalue gives an empty string for NULL too, so only this test keeps the two
            // apart.
            if (PQgetisnull(result.get(), r, f)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(std::string(PQgetvalue(result.get(), r, f),
                                             static_cast<std::size_t>(PQgetlength(result.get(), r, f))));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tavelle::shopdb
