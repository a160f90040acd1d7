#pragma once
// Network namespaces a test makes for itself, so that multicast never leaves the machine: two
// namespaces joined by a veth pair, 10.77.0.1 on the asking side and 10.77.0.2 on the answering
// side. Needs root (CAP_SYS_ADMIN) and iproute2; callers skip with the reason otherwise.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

namespace tavelle::adb {

inline bool run_ip(const std::string& args) {
    const std::string command = "ip " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe)
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class NetnsPair {
  public:
    static constexpr const char* kLookupIp = "10.77.0.1";
    static constexpr const char* kResponderIp = "10.77.0.2";

    // Builds the two namespaces; on failure says why and leaves nothing behind.
    static std::unique_ptr<NetnsPair> create(std::string& why) {
        static std::atomic<int> counter{0};
        const std::string base =
            "tavelle-mdns-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        auto pair = std::unique_ptr<NetnsPair>(new NetnsPair(base + "-a", base + "-b"));
        if (!run_ip("netns add " + pair->a_)) {
            why = "`ip netns add` failed (no CAP_SYS_ADMIN or no iproute2?)";
            return nullptr;
        }
        pair->a_made_ = true;
        if (!run_ip("netns add " + pair->b_)) {
            why = "`ip netns add` failed for the second namespace";
            return nullptr;
        }
        pair->b_made_ = true;
        const std::string& a = pair->a_;
        const std::string& b = pair->b_;
        const std::string steps[] = {
            "link add tvm0 netns " + a + " type veth peer name tvm1 netns " + b,
            "-n " + a + " addr add " + kLookupIp + "/24 dev tvm0",
            "-n " + b + " addr add " + kResponderIp + "/24 dev tvm1",
            "-n " + a + " link set lo up",
            "-n " + b + " link set lo up",
            "-n " + a + " link set tvm0 up",
            "-n " + b + " link set tvm1 up",
            "-n " + a + " route add 224.0.0.0/4 dev tvm0",
            "-n " + b + " route add 224.0.0.0/4 dev tvm1",
        };
        for (const std::string& step : steps) {
            if (!run_ip(step)) {
                why = "`ip " + step + "` failed";
                return nullptr;
            }
        }
        return pair;
    }

    ~NetnsPair() {
        // Deleting a namespace takes its end of the veth pair, and with it the other end.
        if (a_made_) run_ip("netns del " + a_);
        if (b_made_) run_ip("netns del " + b_);
    }
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    const std::string& lookup_ns() const { return a_; }
    const std::string& responder_ns() const { return b_; }

  private:
    NetnsPair(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {}
    std::string a_, b_;
    bool a_made_ = false;
    bool b_made_ = false;
};

// Moves the calling thread (only it) into the named network namespace.
inline bool enter_netns(const std::string& name) {
    const std::string path = "/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

}  // namespace tavelle::adb
