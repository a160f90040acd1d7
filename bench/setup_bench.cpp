// `tavelle-cli setup` on the real clock: one clean phone alone, then three clean phones at once,
// against an adb stand-in that answers at once as each phone would. The prescribed waits of the
// runs overlap when the phones really run side by side; the ratio of the medians tells how close
// three phones come to the time of one.
//
//   setup_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "clean_phone.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The phones R1, R2, R3, each clean: no accounts, the launcher installed and, once asked, device
// owner. Each answers its own serial number, so each run locks its own phone.
const std::string kAdb = bench::clean_phone_adb(
    "R1  device usb:1-1 product:a50dd model:SM_A505F device:a50 transport_id:1\\n"
    "R2  device usb:1-2 product:a50dd model:SM_A505F device:a50 transport_id:2\\n"
    "R3  device usb:1-3 product:a50dd model:SM_A505F device:a50 transport_id:3\\n");

double run_setup(const std::filesystem::path& dir, const std::string& phones) {
    auto command = "cd '" + dir.string() + "' && ./tavelle-cli setup " + phones +
                   " --options options.json < /dev/null > setup.out 2>&1";
    auto started = Clock::now();
    int status = std::system(command.c_str());
    auto secs = std::chrono::duration<double>(Clock::now() - started).count();
    if (status != 0) {
        std::fprintf(stderr, "setup %s failed (status %d); see %s/setup.out\n", phones.c_str(),
                     status, dir.c_str());
        std::exit(1);
    }
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::smoke(argc, argv);
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("tavelle_setup_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "platform-tools");
    fs::copy_file(TAVELLE_CLI_PATH, dir / "tavelle-cli");
    auto adb = dir / "platform-tools" / "adb";
    std::ofstream(adb) << kAdb;
    fs::permissions(adb, fs::perms::owner_all);
    std::ofstream(dir / "config.json") << R"({"launcherToken": "TavelleBenchToken001"})";
    std::ofstream(dir / "options.json")
        << R"({"selectedPackages": ["com.android.settings"], "customerName": "Ayşe",
               "serverDeviceNumber": "42", "keepRecents": false, "releaseNoticeDays": 3,
               "autoReleaseDays": 7, "uiMode": "simple"})";
    // The locks of this bench's phones stay with it.
    ::setenv("TAVELLE_LOCK_DIR", (dir / "locks").c_str(), 1);

    std::vector<double> one;
    std::vector<double> three;
    for (int i = 0; i < (smoke ? 1 : 2); ++i) {
        one.push_back(run_setup(dir, "--phone R1"));
        three.push_back(run_setup(dir, "--all"));
    }
    std::printf("one phone: %.3f s, three phones at once: %.3f s (medians of %zu runs each)\n",
                bench::median(one), bench::median(three), one.size());
    std::printf("ratio: %.3f (target at most 1.2)\n", bench::median(three) / bench::median(one));
    fs::remove_all(dir);
    return 0;
}
