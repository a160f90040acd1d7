#include "support/real_adb.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_support.hpp"

extern char** environ;

namespace tavelle::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the daemon has to say it listens, and to end once asked.
constexpr auto kDaemonStart = 20s;
constexpr auto kDaemonStop = 10s;

std::string sh_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// What `command` printed on standard output and error, and its exit status (-1 when it did not
// end within `limit`: `timeout` ends it).
int run_shell(const std::string& command, std::string* output, std::chrono::seconds limit) {
    const std::string bounded = fmt::format("timeout -k 5 {} sh -c {} 2>&1", limit.count(),
                                            sh_quoted(command));
    FILE* pipe = ::popen(bounded.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output) *output = std::move(text);
    if (!WIFEXITED(status)) return -1;
    const int code = WEXITSTATUS(status);
    return code == 124 || code == 137 ? -1 : code;
}

// A loopback TCP port nobody uses right now, for the client's server or a phone, taken below the
// range the kernel picks the local ports of outgoing connections from: a client that connects to
// a port of that range while nothing listens there can be given that same port as its own and
// reach itself (adb start-server then says "error: protocol fault (status 30 30 30 63?!)", its
// own request read back). 0 when none is found.
int free_port() {
    int first_local = 32768;
    if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &first_local) != 1) first_local = 32768;
        std::fclose(range);
    }
    constexpr int kLowest = 10000;
    if (first_local <= kLowest + 1000) return 0;
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> ports(kLowest, first_local - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = ports(pick);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

// The major version `adb version` names ("Version 34.0.5-debian"), or 0.
int adb_major(const fs::path& program) {
    std::string said;
    if (run_shell(sh_quoted(program.string()) + " version", &said, 20s) != 0) return 0;
    std::smatch m;
    if (!std::regex_search(said, m, std::regex(R"(\nVersion (\d+)\.)"))) return 0;
    return std::stoi(m[1].str());
}

}  // namespace

std::optional<AdbClient> system_adb(std::string& why) {
    const fs::path program = "/usr/bin/adb";
    if (::access(program.c_str(), X_OK) != 0) {
        why = "no /usr/bin/adb: scripts/install-deps.sh installs adb 34";
        return std::nullopt;
    }
    const int major = adb_major(program);
    if (major < 30) {
        why = fmt::format("/usr/bin/adb is adb {}, not 34: scripts/install-deps.sh installs adb 34",
                          major);
        return std::nullopt;
    }
    return AdbClient{program, fmt::format("adb {}", major)};
}

std::optional<AdbClient> unpacked_adb29(std::string& why) {
    const char* given = std::getenv("TAVELLE_ADB29_DIR");
    const fs::path dir = given && *given ? fs::path(given)
                                         : fs::path(TAVELLE_SOURCE_DIR) / "build" / "adb29";
    const fs::path program = dir / "adb";
    if (::access(program.c_str(), X_OK) != 0 || adb_major(program) != 29) {
        why = fmt::format("no adb 29 in {}: scripts/adb29.sh unpacks Debian's", dir.string());
        return std::nullopt;
    }
    return AdbClient{program, "adb 29"};
}

RealAdbPhones::RealAdbPhones(fs::path dir, AdbClient client, std::vector<std::string> serials)
    : dir_(std::move(dir)),
      client_(std::move(client)),
      home_(dir_ / "adb-home"),
      gate_(dir_ / "adb-gate") {
    fs::create_directories(home_);
    fs::create_directories(gate_);
    server_port_ = free_port();
    if (server_port_ == 0) {
        error_ = "no free port for the adb server";
        return;
    }
    // The wizard starts platform-tools/adb beside its executable: the real client from now on.
    const fs::path wrapper = dir_ / "platform-tools" / "adb";
    std::error_code ec;
    fs::remove(wrapper, ec);
    // A call the test holds (hold_next) waits while its file DIR/adb-gate/held.PID is there; the
    // move of the words' file makes exactly one call the held one.
    write_file(wrapper,
               fmt::format("#!/bin/sh\n"
                           "# {0}, with this test's own server and key.\n"
                           "gate={1}\n"
                           "if [ -z \"$TAVELLE_OWN_CALL\" ] && [ -s \"$gate/next\" ]; then\n"
                           "  words=$(cat \"$gate/next\" 2>/dev/null)\n"
                           "  case \" $* \" in\n"
                           "    *\"$words\"*)\n"
                           "      if mv \"$gate/next\" \"$gate/held.$$\" 2>/dev/null; then\n"
                           "        i=0\n"
                           "        while [ -e \"$gate/held.$$\" ] && [ $i -lt 600 ]; do\n"
                           "          sleep 0.05; i=$((i + 1))\n"
                           "        done\n"
                           "      fi ;;\n"
                           "  esac\n"
                           "fi\n"
                           "ANDROID_ADB_SERVER_PORT={2} HOME={3} exec {4} \"$@\"\n",
                           client_.name, sh_quoted(gate_.string()), server_port_,
                           sh_quoted(home_.string()), sh_quoted(client_.program.string())),
               true);
    start_daemon(serials);
    if (!ok()) return;
    // The server's start lines are said here, not in the wizard's first answer.
    std::string said;
    if (adb("start-server", &said) != 0) {
        error_ = client_.name + " start-server: " + said;
        return;
    }
    for (const auto& serial : serials) {
        if (adb("connect " + address(serial), &said) != 0 ||
            said.find("connected to") == std::string::npos) {
            error_ = fmt::format("{} connect {}: {}", client_.name, address(serial), said);
            return;
        }
        if (!wait_state(serial, true)) {
            adb("devices -l", &said);
            error_ = fmt::format("{} never listed {} as a device: {}", client_.name, serial, said);
            return;
        }
    }
}

RealAdbPhones::~RealAdbPhones() {
    release();
    if (server_port_ != 0) (void)adb("kill-server");
    stop_daemon();
}

std::string RealAdbPhones::address(const std::string& serial) const {
    auto it = ports_.find(serial);
    return it == ports_.end() ? std::string() : fmt::format("127.0.0.1:{}", it->second);
}

int RealAdbPhones::adb(std::string_view args, std::string* output,
                       std::chrono::seconds limit) const {
    return run_shell("TAVELLE_OWN_CALL=1 " + sh_quoted((dir_ / "platform-tools" / "adb").string()) +
                         " " + std::string(args),
                     output, limit);
}

int RealAdbPhones::sim(std::string_view args) const {
    return run_shell(fmt::format("TAVELLE_SIM_HOME={} {} {} >/dev/null",
                                 sh_quoted((dir_ / "platform-tools" / "sim").string()),
                                 sh_quoted(TAVELLE_PHONE_SIM), args),
                     nullptr, 60s);
}

bool RealAdbPhones::wait_state(const std::string& serial, bool device,
                               std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string said;
        (void)adb("-s " + address(serial) + " get-state", &said, 10s);
        while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) {
            said.pop_back();
        }
        if ((said == "device") == device) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
}

void RealAdbPhones::hold_next(std::string_view words) const {
    // Written whole before it is seen: a call that read half the words would hold the wrong one.
    write_file(gate_ / "next.part", std::string(words));
    fs::rename(gate_ / "next.part", gate_ / "next");
}

bool RealAdbPhones::wait_held(std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(gate_, ec)) {
            if (entry.path().filename().string().starts_with("held.")) return true;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

void RealAdbPhones::release() const {
    std::error_code ec;
    fs::remove(gate_ / "next", ec);
    std::vector<fs::path> held;
    for (const auto& entry : fs::directory_iterator(gate_, ec)) {
        if (entry.path().filename().string().starts_with("held.")) held.push_back(entry.path());
    }
    for (const auto& path : held)
        fs::remove(path, ec);
}

bool RealAdbPhones::wait_listening(const std::string& serial, std::chrono::seconds limit) const {
    auto it = ports_.find(serial);
    if (it == ports_.end()) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(it->second));
        const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (listening) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

void RealAdbPhones::start_daemon(const std::vector<std::string>& serials) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    std::vector<std::string> words = {TAVELLE_PHONE_SIM, "--sim-daemon",
                                      (dir_ / "platform-tools" / "sim").string()};
    // Each phone's port is the harness's choice (free_port), not the kernel's: while a phone is
    // away its port refuses, and the client's server keeps connecting to it.
    for (const auto& serial : serials) {
        const int port = free_port();
        if (port == 0) {
            error_ = "no free port for a phone";
            return;
        }
        words.push_back(serial);
        words.push_back(std::to_string(port));
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The daemon starts its calls of the simulator with the default signal handling.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int failed = ::posix_spawn(&daemon_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (failed != 0) {
        ::close(out[0]);
        daemon_ = -1;
        error_ = fmt::format("the phone daemon did not start: {}", std::strerror(failed));
        return;
    }
    // "listening SERIAL PORT" for each phone, within a bounded time.
    std::string text;
    const auto end = std::chrono::steady_clock::now() + kDaemonStart;
    while (ports_.size() < serials.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t newline; (newline = text.find('\n')) != std::string::npos;) {
            std::istringstream line(text.substr(0, newline));
            text.erase(0, newline + 1);
            std::string word, serial;
            int port = 0;
            if (line >> word >> serial >> port && word == "listening") ports_[serial] = port;
        }
    }
    ::close(out[0]);
    if (ports_.size() < serials.size()) {
        error_ = "the phone daemon did not say it listens (its errors are on standard error)";
    }
}

void RealAdbPhones::stop_daemon() {
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kDaemonStop;
    int status = 0;
    while (::waitpid(daemon_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    daemon_ = -1;
}

}  // namespace tavelle::testing
