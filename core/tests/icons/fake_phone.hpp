#pragma once
// A quick stand-in phone for icon work, shared by the icon tests and icons_bench. `adb` is a shell
// script that waits the command latency, then runs the line with this machine's own sh, unzip and
// base64 and a `pm` script that answers from a package list after its start time. The APKs are
// real zip files in the folder (made by the phone simulator's make_apk.py). It keeps every line it
// ran and, for each command, how many adb processes were in flight when it started and how long
// it ran. An executable `platform-tools/filter`, when present, gets each line's output on its
// input and the line as its argument, and prints what the phone answers instead. An executable
// `platform-tools/prepared`, when present, answers each line in the phone shell's place (after
// the latency, as the shell would), given the line as its argument.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavelle::icons::fake_phone {

struct App {
    std::string package;
    // Archive path → "#RRGGBB"; empty gives the simulator's default launcher icon.
    std::map<std::string, std::string> icons;
    // Further entries, as make_apk takes them (text, or {"png_zeros": N} for a zip bomb).
    nlohmann::json entries = nlohmann::json::object();
};

// The APK of an app, shaped like Android 11's paths (a long folder per install).
inline std::filesystem::path apk_path(const std::filesystem::path& dir, const std::string& package) {
    return dir / "phone" / "data" / "app" / "~~Qx3kLmN0pRsTuVwXyZ01ab==" /
           (package + "-Lm8aBcDeFgHiJkLmNoPqRs==") / "base.apk";
}

// Seconds before each command answers, and before each `pm` call does; changeable at any time.
inline void set_speed(const std::filesystem::path& dir, double latency_secs, double pm_start_secs) {
    std::ofstream(dir / "platform-tools" / "latency") << latency_secs << "\n";
    std::ofstream(dir / "platform-tools" / "pm_start") << pm_start_secs << "\n";
}

// The phone's `unzip`: PATH's own (Info-ZIP) when `program` is empty, else that program.
inline void use_unzip(const std::filesystem::path& dir, const std::filesystem::path& program) {
    auto link = dir / "platform-tools" / "phone-bin" / "unzip";
    std::filesystem::remove(link);
    if (!program.empty()) std::filesystem::create_symlink(program, link);
}

// Makes DIR/platform-tools/adb and DIR/phone. `source_dir` is the repository (for make_apk.py).
inline void install(const std::filesystem::path& dir, const std::vector<App>& apps,
                    double latency_secs, double pm_start_secs,
                    const std::filesystem::path& source_dir) {
    namespace fs = std::filesystem;
    auto tools = dir / "platform-tools";
    fs::create_directories(tools / "phone-bin");
    fs::create_directories(tools / "flight");
    auto write = [](const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms(0755));
    };
    // Both scripts start as few processes as they can (builtins for paths, counting and reading
    // the speeds): what a command costs here should be the phone's work, not the stand-in's, since
    // the stand-in shares this machine's cores with the wizard.
    write(tools / "adb", "#!/bin/sh\n"
                         "child=\n"
                         "case \"$0\" in */*) here=${0%/*} ;; *) here=. ;; esac\n"
                         "me=\"$here/flight/$$\"\n"
                         "trap 'kill $child 2>/dev/null; rm -f \"$me\"; exit 143' TERM\n"
                         ": >\"$me\"\n"
                         "n=0; for f in \"$here\"/flight/*; do n=$((n+1)); done\n"
                         "echo \"$n\" >>\"$here/counts.log\"\n"
                         "read up0 _ </proc/uptime\n"
                         "read latency <\"$here/latency\"\n"
                         "sleep \"$latency\" & child=$!; wait $child\n"
                         "shift 3\n"  // -s SERIAL shell
                         "printf '%s\\n' \"$1\" >>\"$here/lines.log\"\n"
                         "export PATH=\"$here/phone-bin:$PATH\"\n"
                         "if [ -x \"$here/prepared\" ]; then\n"
                         "  \"$here/prepared\" \"$1\" & child=$!\n"
                         "elif [ -x \"$here/filter\" ]; then\n"
                         "  sh -c \"$1\" | \"$here/filter\" \"$1\" & child=$!\n"
                         "else\n"
                         "  sh -c \"$1\" & child=$!\n"
                         "fi\n"
                         "wait $child\n"
                         "read up1 _ </proc/uptime\n"
                         "echo \"$up0 $up1\" >>\"$here/times.log\"\n"
                         "rm -f \"$me\"\n");
    write(tools / "phone-bin" / "pm",
          "#!/bin/sh\n"
          "case \"$0\" in */*) here=${0%/*} ;; *) here=. ;; esac\n"
          "read start <\"$here/../pm_start\"\n"
          "[ \"$start\" = 0 ] || sleep \"$start\"\n"
          "case \"$1\" in\n"
          "path) shift; [ \"$1\" = --user ] && shift 2\n"
          "  while IFS= read -r l; do case \"$l\" in *\"=$1\") printf '%s\\n' \"${l%=*}\";; "
          "esac; done <\"$here/packages.txt\" ;;\n"
          "list) while IFS= read -r l; do printf '%s\\n' \"$l\"; done <\"$here/packages.txt\" ;;\n"
          "esac\n");
    set_speed(dir, latency_secs, pm_start_secs);
    std::string packages;
    nlohmann::json apk_list = nlohmann::json::array();
    for (const auto& app : apps) {
        auto apk = apk_path(dir, app.package);
        fs::create_directories(apk.parent_path());
        packages += "package:" + apk.string() + "=" + app.package + "\n";
        nlohmann::json entry{{"out", apk.string()}, {"package", app.package}};
        if (!app.icons.empty()) entry["icons"] = app.icons;
        if (!app.entries.empty()) entry["entries"] = app.entries;
        apk_list.push_back(entry);
    }
    std::ofstream(tools / "phone-bin" / "packages.txt") << packages;
    std::ofstream(dir / "apks.json") << apk_list.dump();
    auto command = "python3 -c 'import json, sys; sys.path.insert(0, sys.argv[1]); import make_apk\n"
                   "for a in json.load(open(sys.argv[2])): make_apk.make(a[\"out\"], a[\"package\"], "
                   "icons=a.get(\"icons\"), entries=a.get(\"entries\"))' '" +
                   (source_dir / "tools" / "phone-sim").string() + "' '" +
                   (dir / "apks.json").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("making the APKs failed");
}

// The shell lines the phone ran, in order.
inline std::vector<std::string> lines(const std::filesystem::path& dir) {
    std::ifstream in(dir / "platform-tools" / "lines.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// For each adb call, the adb processes in flight when it started (itself included).
inline std::vector<int> in_flight(const std::filesystem::path& dir) {
    std::ifstream in(dir / "platform-tools" / "counts.log");
    std::vector<int> out;
    for (int n = 0; in >> n;) out.push_back(n);
    return out;
}

// For each adb call that ended, how long it ran, in seconds (to the hundredth: the phone's clock
// is read without starting a process).
inline std::vector<double> durations(const std::filesystem::path& dir) {
    std::ifstream in(dir / "platform-tools" / "times.log");
    std::vector<double> out;
    for (double start = 0, end = 0; in >> start >> end;) out.push_back(end - start);
    return out;
}

}  // namespace tavelle::icons::fake_phone
