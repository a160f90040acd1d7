#include "adb/runner.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "adb/server_signs.hpp"
#include "lib/files.hpp"
#include "lib/paths.hpp"
#include "lib/core_texts.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {

// The keepers of the phones runs are on, by serial; a hold that ends takes its entry out.
struct AdbRunner::Keepers {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::pair<std::string, std::weak_ptr<LinkKeeper>>> by_id;

    std::shared_ptr<LinkKeeper> find(const std::string& serial) {
        std::lock_guard lock(mutex);
        for (auto& [id, entry] : by_id) {
            if (entry.first != serial) continue;
            if (auto keeper = entry.second.lock()) return keeper;
        }
        return nullptr;
    }
    std::vector<std::shared_ptr<LinkKeeper>> all() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<LinkKeeper>> out;
        for (auto& [id, entry] : by_id) {
            if (auto keeper = entry.second.lock()) out.push_back(std::move(keeper));
        }
        return out;
    }
};

namespace {

// A command is sent again at most this often after its phone was brought back: a server that
// another program restarts without pause must not keep one command going for ever.
constexpr int kMostResends = 5;

}  // namespace

AdbRunner::AdbRunner(Runtime& runtime, Options options)
    : runtime_(runtime), options_(std::move(options)), keepers_(std::make_shared<Keepers>()) {}

std::shared_ptr<LinkKeeper> AdbRunner::keeper_for(const std::string& serial) const {
    return keepers_->find(serial);
}

AdbRunner::KeeperHold AdbRunner::keep_linked(std::string serial,
                                             std::shared_ptr<LinkKeeper> keeper) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(keepers_->mutex);
        id = keepers_->next++;
        keepers_->by_id.emplace(id, std::pair{std::move(serial), std::weak_ptr(keeper)});
    }
    auto keepers = keepers_;
    return KeeperHold(static_cast<void*>(nullptr), [keepers, id](void*) {
        std::lock_guard lock(keepers->mutex);
        keepers->by_id.erase(id);
    });
}

std::string AdbRunner::locate_adb() const {
    if (!options_.exe_dir.empty()) {
        auto candidate = paths::adb_beside(options_.exe_dir);
        std::error_code ec;
        // Any metadata at all counts: the start itself reports what is wrong with the file.
        (void)std::filesystem::status(candidate, ec);
        if (!ec) return candidate.string();
    }
    return "adb";
}

std::optional<std::string> AdbRunner::resolve_adb() const {
    std::string program = locate_adb();
    // A slash marks a path that is used as it stands; only the bare name goes through the PATH
    // search.
    if (program.find('/') != std::string::npos) return program;
    const char* env_path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read-only
    // A search_path that is set wins even when it is empty, and an unset PATH counts as an empty
    // list.
    std::string path_list =
        options_.search_path ? *options_.search_path : (env_path ? env_path : "");
    return find_on_path(program, path_list);
}

// Standard output comes first and standard error after it, whatever order the child wrote them in.
// The exit code shows up only when both are blank and the child failed: exit 1 with no text gives
// the silent-failure message with "1", while exit 0 with no text gives the blank output back.
std::string output_text(const ProcessResult& result) {
    std::string out = utf8_lossy(result.out);
    std::string err = utf8_lossy(result.err);
    // A child that left no exit code compares unequal to 0, so it counts as failed.
    bool success = result.exit_code == 0;
    if (is_blank(out) && is_blank(err) && !success) {
        std::string code =
            result.exit_code ? std::to_string(*result.exit_code) : std::string(texts::kExitCodeUnknown);
        return fmt::format(texts::kAdbSilentFailure, code);
    }
    if (is_blank(err)) return out;
    return out + err;
}

namespace {

// Waits (5 s at most) until the child has exited, so that what it held is free when the caller
// goes on. The Process's own reaper collects it afterwards.
asio::awaitable<void> wait_until_exited(pid_t pid) {
    asio::steady_timer poll(co_await asio::this_coro::executor);
    try {
        // 1000 rounds of 5 ms make up the 5 seconds.
        for (int i = 0; i < 1000; ++i) {
            siginfo_t info{};
            // WNOWAIT leaves the exited child uncollected for the reaper. With WNOHANG a child
            // still running gives 0 and leaves si_pid at zero, which is why info is cleared each
            // round. An error, such as the child being collected already, ends the wait too.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == pid) {
                break;
            }
            poll.expires_after(std::chrono::milliseconds(5));
            co_await poll.async_wait(asio::use_awaitable);
        }
    } catch (const std::system_error&) {
        // Aborted once more: stop waiting.
    }
}

}  // namespace

asio::awaitable<AdbResult> AdbRunner::run_adb(std::optional<std::string> serial,
                                              std::vector<std::string> args,
                                              std::uint64_t timeout_secs,
                                              std::size_t max_output) {
    co_return co_await run(std::move(serial), std::move(args), timeout_secs, false, max_output);
}

asio::awaitable<AdbResult> AdbRunner::run(std::optional<std::string> serial,
                                          std::vector<std::string> args,
                                          std::uint64_t timeout_secs, bool end_on_abort,
                                          std::size_t max_output) {
    for (int resent = 0;; ++resent) {
        bool unknown_device = false;
        auto answer = co_await run_once(serial, args, timeout_secs, end_on_abort, max_output,
                                        unknown_device);
        if (!unknown_device || !serial || resent >= kMostResends) co_return answer;
        auto keeper = keepers_->find(*serial);
        if (!keeper) co_return answer;
        // Not found: the server never handed the command to the phone, so sending it once the
        // phone is back is sending it for the first time.
        bool back = co_await keeper->bring_back(*serial);
        if (!back) co_return answer;
    }
}

asio::awaitable<AdbResult> AdbRunner::run_once(const std::optional<std::string>& serial,
                                               const std::vector<std::string>& args,
                                               std::uint64_t timeout_secs, bool end_on_abort,
                                               std::size_t max_output, bool& unknown_device) {
    auto resolved = resolve_adb();
    if (!resolved) {
        co_return std::unexpected(fmt::format(
            texts::kAdbStartFailed, std::error_code(ENOENT, std::system_category()).message()));
    }
    std::string program = std::move(*resolved);

    std::vector<std::string> argv;
    argv.reserve(args.size() + 2);
    if (serial) {
        argv.emplace_back("-s");
        argv.push_back(*serial);
    }
    for (const auto& a : args)
        argv.push_back(a);

    auto& clock = runtime_.clock();
    OutsideWork outside(clock);
    // A group of its own, so that a child that waits for a phone the server does not have is
    // ended whole (adb's server, which an adb started, has left the group by then: it starts a
    // session of its own before it answers anybody).
    auto process = Process::start(runtime_, program, argv, {.own_group = true});
    if (!process) {
        co_return std::unexpected(fmt::format(texts::kAdbStartFailed, process.error().message()));
    }

    // A time-out beyond any run (a hundred years) is taken as that.
    constexpr std::uint64_t kLongest = 100ULL * 365 * 24 * 3600;
    const auto deadline = clock.now() + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(
                                            std::min(timeout_secs, kLongest)));
    std::optional<std::expected<ProcessResult, std::error_code>> finished;
    std::exception_ptr ended;
    // adb that says it waits for the phone, having printed nothing but its own refusal, would
    // wait for ever and carry the command out whenever the phone came back: it is ended at once,
    // and answers as its refusal does.
    const Process::Watch waits_for_phone = [](const Process::Arrived& arrived) {
        return holds_device_wait(arrived.on_err ? arrived.err : arrived.out, arrived.fresh) &&
               read_server_signs(arrived.out, arrived.err).unknown_device;
    };
    try {
        finished = co_await process->wait_until(clock, deadline, max_output, &waits_for_phone);
    } catch (...) {
        if (!end_on_abort) throw;
        ended = std::current_exception();
    }
    if (ended) {
        // Not collected yet (collection never suspends), so the pid is still this child's.
        ::kill(process->pid(), SIGTERM);
        // The task is ending; this one wait is let through.
        co_await asio::this_coro::reset_cancellation_state();
        co_await wait_until_exited(process->pid());
        std::rethrow_exception(ended);
    }
    if (!finished) {
        // Left running, adb would still carry the command out, late and behind the run's back (an
        // uninstall that the run has given up on, say): it is ended with what it started, and
        // the answer waits until it has gone. Its server has a session of its own and stays.
        process->end();
        co_await wait_until_exited(process->pid());
        co_return std::unexpected(fmt::format(texts::kCommandTimedOut, timeout_secs));
    }
    auto& waited = *finished;
    if (!waited && waited.error() == output_too_long()) {
        co_return std::unexpected(std::string(texts::kOutputTooLong));
    }
    if (!waited) {
        co_return std::unexpected(fmt::format(texts::kAdbRunFailed, waited.error().message()));
    }
    auto signs = read_server_signs(waited->out, waited->err);
    if (signs.started) {
        for (const auto& keeper : keepers_->all()) keeper->server_started(signs.other_version);
    }
    unknown_device = signs.unknown_device;
    waited->err = std::move(signs.err);
    if (signs.waits && unknown_device) {
        // adb waited (and was ended): the answer is its refusal alone, without what it said on
        // standard output of its own. A wait with no refusal before it answers with the one adb
        // gives when it does not wait.
        waited->out.clear();
        if (is_blank(waited->err)) {
            waited->err = serial ? fmt::format("error: device '{}' not found\n", *serial)
                                 : std::string("error: no devices/emulators found\n");
        }
    }
    co_return output_text(*waited);
}

asio::awaitable<AdbResult> AdbRunner::adb_shell(std::string serial, std::string command_line,
                                                std::uint64_t timeout_secs,
                                                std::size_t max_output) {
    std::vector<std::string> args{"shell", std::move(command_line)};
    co_return co_await run_adb(std::move(serial), std::move(args), timeout_secs, max_output);
}

asio::awaitable<AdbResult> AdbRunner::adb_shell_ended_on_abort(std::string serial,
                                                              std::string command_line,
                                                              std::uint64_t timeout_secs,
                                                              std::size_t max_output) {
    std::vector<std::string> args{"shell", std::move(command_line)};
    co_return co_await run(std::move(serial), std::move(args), timeout_secs, true, max_output);
}

asio::awaitable<AdbResult> AdbRunner::adb_device(std::string serial, std::vector<std::string> args,
                                                 std::uint64_t timeout_secs) {
    co_return co_await run_adb(std::move(serial), std::move(args), timeout_secs);
}

namespace {

// Each pull gets its own file, so two pulls at once never read each other's copy.
std::filesystem::path pull_file_path() {
    // The counter is shared by every runner in the process and the pid keeps processes apart: the
    // first pull of process 4242 writes tavelle_pull_4242_1.tmp.
    static std::atomic<unsigned long> counter{0};
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir / fmt::format("tavelle_pull_{}_{}.tmp", ::getpid(), ++counter);
}

}  // namespace

asio::awaitable<AdbResult> AdbRunner::pull_text(std::string serial, std::string remote_path) {
    auto local = pull_file_path();
    std::vector<std::string> args{"pull", std::move(remote_path), local.string()};
    auto pulled = co_await run_adb(std::move(serial), std::move(args), 300);
    if (!pulled) co_return pulled;

    // The pull's own text is not trusted: only the local file says whether it worked. A copy
    // larger than any answer may be is not read into memory.
    std::error_code size_error;
    auto size = std::filesystem::file_size(local, size_error);
    if (!size_error && size > Process::kMaxOutputBytes) {
        std::filesystem::remove(local, size_error);
        co_return std::unexpected(std::string(texts::kOutputTooLong));
    }
    auto contents = read_file(local);
    if (!contents) co_return std::unexpected(contents.error().message());
    if (!is_valid_utf8(*contents)) {
        co_return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    std::error_code ec;
    std::filesystem::remove(local, ec);
    co_return std::move(*contents);
}

}  // namespace tavelle::adb
