#pragma once
// A connection to the shop's PostgreSQL server through libpq, for the blocking workers and the
// shipper's thread: every call is bounded (the connection's own time-out, and a statement
// time-out set at connect), every statement's values go as parameters, never into its text.
// libpq's messages may echo the connection string; they are never shown whole: `Failure` keeps
// only the server's SQLSTATE and a short reason.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shopdb/rows.hpp"

struct pg_conn;
struct pg_result;

namespace tavelle::shopdb {

struct Failure {
    // The server's SQLSTATE ("40001"), empty when the server was not reached.
    std::string state;
    std::string reason;
};

class Connection {
  public:
    // `timeout` bounds the connect and every statement.
    static std::expected<Connection, Failure> open(const std::string& conninfo,
                                                   std::chrono::seconds timeout);
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection();

    // One statement; `params` are its $1, $2 … as texts.
    std::expected<Rows, Failure> exec(std::string_view sql,
                                      const std::vector<std::optional<std::string>>& params = {});
    // Whether the link still looks alive (no network traffic).
    bool ok() const;

  private:
    struct Close {
        void operator()(pg_conn* c) const;
    };
    explicit Connection(pg_conn* c) : conn_(c) {}
    std::unique_ptr<pg_conn, Close> conn_;
};

}  // namespace tavelle::shopdb
