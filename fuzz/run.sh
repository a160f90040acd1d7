#!/usr/bin/env bash
# Builds the fuzz targets with clang++-14 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time, one after another. Exits non-zero on the first crash.
#
#   fuzz/run.sh                      # 6 seconds for each target (24 targets: 144 seconds)
#   fuzz/run.sh                      # 6 seconds for each target (24 targets: 144 seconds)
#   fuzz/run.sh 60                   # 60 seconds for each target
#   fuzz/run.sh 30 -runs=1000        # more libFuzzer flags after the seconds
#
# The build compiles the readers once (into one library) and links each target against it;
# CMAKE_BUILD_PARALLEL_LEVEL sets how many compilers run at once.
#
# BUILD_DIR picks the build folder (default: build-fuzz beside this folder's parent).
# TARGETS picks some of the targets (default: all of them, in the order below).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++-14}"

# Each target: its name, and the largest input worth trying.
declare -A max_len=(
    [mdns_fuzz]=4096
    [pair_fuzz]=4096
    [export_fuzz]=65536
    [accounts_fuzz]=65536
    [record_fuzz]=65536
    [config_fuzz]=4096
    [profile_fuzz]=4096
    [window_state_fuzz]=4096
    [install_cache_fuzz]=8192
    [devices_fuzz]=8192
    [mdns_services_fuzz]=4096
    [setup_options_fuzz]=8192
    [backup_listing_fuzz]=16384
    [package_lines_fuzz]=16384
    [icon_stream_fuzz]=16384
    [names_file_fuzz]=65536
    [owners_fuzz]=16384
    [refusals_fuzz]=16384
    [phone_check_fuzz]=16384
    [readbacks_fuzz]=65536
    [paths_fuzz]=4096
    [shop_rows_fuzz]=16384
    [console_text_fuzz]=16384
    [resumed_activity_fuzz]=16384
)
all_targets=(mdns_fuzz pair_fuzz export_fuzz accounts_fuzz record_fuzz config_fuzz profile_fuzz
    window_state_fuzz install_cache_fuzz devices_fuzz mdns_services_fuzz setup_options_fuzz
    backup_listing_fuzz package_lines_fuzz icon_stream_fuzz names_file_fuzz owners_fuzz
    refusals_fuzz phone_check_fuzz readbacks_fuzz paths_fuzz shop_rows_fuzz console_text_fuzz
    resumed_activity_fuzz)

seconds=6
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then
    seconds="$1"
    shift
fi
extra=("$@")

read -r -a targets <<<"${TARGETS:-${all_targets[*]}}"
present=()
for t in "${targets[@]}"; do
    [[ -f "$here/${t}.cpp" ]] && present+=("$t")
done

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" --target "${present[@]}"

# Seeds: committed ones under fuzz/seeds/<target>/, and for mDNS a few messages made here: an
# answer with one SRV record, the query itself and the adb service list.
corpus="$build/corpus"
mkdir -p "$corpus/mdns_fuzz" "$build/artifacts"
name='\x13adb-R58M40ABCDE-abc\x10_adb-tls-connect\x04_tcp\x05local\x00'
printf "\x00\x00\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00${name}\x00\x21\x80\x01\x00\x00\x00\x78\x00\x15\x00\x00\x00\x00\xa0\x97\x07android\x05local\x00" \
    >"$corpus/mdns_fuzz/srv_answer"
printf '\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x10_adb-tls-connect\x04_tcp\x05local\x00\x00\x0c\x80\x01' \
    >"$corpus/mdns_fuzz/query"
printf 'List of discovered mdns services\nadb-R58M40ABCDE-abc\t_adb-tls-connect._tcp\t192.168.1.42:41111\n' \
    >"$corpus/mdns_fuzz/services"

for t in "${present[@]}"; do
    mkdir -p "$corpus/$t"
    if [[ -d "$here/seeds/$t" ]]; then
        cp -n "$here/seeds/$t"/* "$corpus/$t/" 2>/dev/null || true
    fi
    echo "== $t: ${seconds} s =="
    # -timeout: one input taking over 10 s counts as a hang.
    "$build/$t" "$corpus/$t" -max_len="${max_len[$t]:-65536}" -timeout=10 \
        -max_total_time="$seconds" -artifact_prefix="$build/artifacts/${t}-" "${extra[@]+"${extra[@]}"}"
done
