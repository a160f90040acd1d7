#!/usr/bin/env bash
# Builds the multicast DNS fuzz target with clang++-14 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time. Exits non-zero on a crash.
#
#   fuzz/run.sh                      # 60 seconds
#   fuzz/run.sh 30                   # 30 seconds
#   fuzz/run.sh -max_total_time=30 [more libFuzzer flags]
#
# BUILD_DIR picks the build folder (default: build-fuzz beside this folder's parent).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++-14}"

flags=()
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then
    flags+=("-max_total_time=$1")
    shift
fi
flags+=("$@")
bounded=no
for f in "${flags[@]+"${flags[@]}"}"; do
    [[ "$f" == -max_total_time=* || "$f" == -runs=* ]] && bounded=yes
done
[[ $bounded == yes ]] || flags+=("-max_total_time=60")

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" --target mdns_fuzz

# A few well-formed messages to start from: an answer with one SRV record and the query itself.
corpus="$build/corpus/mdns"
mkdir -p "$corpus" "$build/artifacts"
name='\x13adb-R58M40ABCDE-abc\x10_adb-tls-connect\x04_tcp\x05local\x00'
printf "\x00\x00\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00${name}\x00\x21\x80\x01\x00\x00\x00\x78\x00\x15\x00\x00\x00\x00\xa0\x97\x07android\x05local\x00" \
    >"$corpus/srv_answer"
printf '\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x10_adb-tls-connect\x04_tcp\x05local\x00\x00\x0c\x80\x01' \
    >"$corpus/query"
printf 'List of discovered mdns services\nadb-R58M40ABCDE-abc\t_adb-tls-connect._tcp\t192.168.1.42:41111\n' \
    >"$corpus/services"

# -timeout: one input taking over 10 s counts as a hang. -max_len matches the lookup's buffer.
exec "$build/mdns_fuzz" "$corpus" -max_len=4096 -timeout=10 \
    -artifact_prefix="$build/artifacts/" "${flags[@]}"
