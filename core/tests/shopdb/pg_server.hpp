#pragma once
// A real PostgreSQL server of the test's own: initdb into a scratch folder (as an unprivileged
// user: the server refuses to run as root, so under root it runs as `nobody`), listening only on
// a Unix socket in that folder, stopped (immediately) when the object goes, also when a test
// fails. Every step is bounded (pg_ctl -w -t). `available()` false, with `why()`, where Debian's
// server programs are missing.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>

namespace tavelle::testing {

class PgServer {
  public:
    PgServer() {
        namespace fs = std::filesystem;
        for (const char* root : {"/usr/lib/postgresql"}) {
            std::error_code ec;
            for (const auto& version : fs::directory_iterator(root, ec)) {
                if (fs::exists(version.path() / "bin" / "pg_ctl") &&
                    fs::exists(version.path() / "bin" / "initdb")) {
                    bin_ = version.path() / "bin";
                }
            }
        }
        if (bin_.empty()) {
            why_ = "no PostgreSQL server programs under /usr/lib/postgresql/*/bin "
                   "(Debian's postgresql package)";
            return;
        }
        char scratch[] = "/tmp/tavelle-pg-XXXXXX";
        if (!::mkdtemp(scratch)) {
            why_ = "no scratch folder";
            return;
        }
        dir_ = scratch;
        if (::geteuid() == 0) {
            auto* nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(scratch, nobody->pw_uid, nobody->pw_gid) != 0) {
                why_ = "running as root and no user `nobody` to run the server as";
                return;
            }
            as_ = "runuser -u nobody -- ";
        }
        ::chmod(scratch, 0755);
        auto init = run(fmt::format(
            "{}'{}/initdb' -D '{}/data' -A trust -U tavelle --no-sync -E UTF8 --locale=C "
            ">'{}/initdb.log' 2>&1",
            as_, bin_.string(), dir_.string(), dir_.string()));
        if (!init) {
            why_ = "initdb failed (see " + dir_.string() + "/initdb.log)";
            return;
        }
        if (!start()) {
            why_ = "the server did not start (see " + dir_.string() + "/server.log)";
            return;
        }
        up_ = true;
    }
    ~PgServer() {
        if (!dir_.empty()) {
            if (running_) stop();
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool available() const { return up_; }
    const std::string& why() const { return why_; }

    // The connection string a wizard's config.json names.
    std::string conninfo(std::string_view db = "postgres") const {
        return fmt::format("host={} port=5432 dbname={} user=tavelle", dir_.string(), db);
    }

    bool start() {
        running_ = run(fmt::format(
            "{}'{}/pg_ctl' -D '{}/data' -l '{}/server.log' -w -t 60 "
            "-o \"-c listen_addresses='' -k '{}' -p 5432 -c fsync=off -c max_connections=60\" start "
            ">/dev/null 2>&1",
            as_, bin_.string(), dir_.string(), dir_.string(), dir_.string()));
        return running_;
    }
    // Immediately, as a crash or a pulled cable would: no connection gets a goodbye.
    bool stop() {
        const bool ok = run(fmt::format("{}'{}/pg_ctl' -D '{}/data' -m immediate -w -t 60 stop "
                                        ">/dev/null 2>&1",
                                        as_, bin_.string(), dir_.string()));
        running_ = false;
        return ok;
    }

  private:
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

    std::filesystem::path bin_;
    std::filesystem::path dir_;
    std::string as_;
    std::string why_;
    bool up_ = false;
    bool running_ = false;
};

}  // namespace tavelle::testing
