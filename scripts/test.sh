#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test once: the core's tests under
# the address and undefined-behaviour sanitizers, the async layer's under the thread sanitizer,
# the fuzzer for a bounded time, then in the optimised build what needs it (the page, the window,
# the simulator, the benchmarks' smoke runs, the sampled tables in full). Each stage's time, the
# slowest tests and each ctest summary are printed last, so that the next person who finds the
# command slow knows where to look; the run ends with the last ctest summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage_names=()
stage_seconds=()
# stage NAME COMMAND...: runs the command under a heading and notes how long it took.
stage() {
  local name=$1
  shift
  echo "== $name =="
  local t0=$SECONDS
  "$@"
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - t0)))
}

stage "install" scripts/install-deps.sh
# Debian 12's own adb 29 in a folder of its own, for the setup that also runs through it and for
# the test that holds the readers' fixtures to what both clients print (each skips, saying so,
# where the package cannot be had).
stage "adb 29" bash -c 'scripts/fetch-adb29.sh build/adb29 ||
  echo "adb 29 was not unpacked: the setup through it is skipped"'

# Each build compiles its sources in batches of eight, one compiler run a batch (CMake's unity
# build): the heavy headers are then parsed a few dozen times instead of once per file, which
# halves the compiler's time. A name two files of a batch both define fails the build here.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)

# The address and undefined-behaviour sanitizers, over everything but the browser, the window,
# the simulator's own tests and the runs through the real adb clients (which run the same code as
# the runs against the stand-in, only slower).
asan_env=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)
stage "asan: configure" cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTAVELLE_SANITIZE=address,undefined -DTAVELLE_SIM_BESIDE=ON -DTAVELLE_BENCH=OFF \
  -DTAVELLE_WITH_WINDOW=OFF "${unity[@]}"
stage "asan: build" cmake --build build/asan -j "$jobs"
stage "asan: tests" env "${asan_env[@]}" ctest --test-dir build/asan --output-on-failure \
  -j "$jobs" -LE 'desktop|page|phone_sim|real_adb|adb_clients' --output-log build/asan/ctest.log

# The thread sanitizer on the async layer.
stage "tsan: configure" cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTAVELLE_SANITIZE=thread -DTAVELLE_BENCH=OFF -DTAVELLE_WITH_WINDOW=OFF "${unity[@]}"
stage "tsan: build" cmake --build build/tsan -j "$jobs" --target runtime_tests lib_tests
stage "tsan: tests" env TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan \
  --output-on-failure -L 'runtime|lib'

if [ -x fuzz/run.sh ]; then
  stage "fuzzing" fuzz/run.sh "${TAVELLE_FUZZ_SECONDS:-6}"
fi

# The browser tests' one package (playwright-core), exactly as the lock file says.
stage "npm ci" npm ci --prefix tests/page --no-audit --no-fund

# The optimised build runs what the sanitizer build did not: the page in the browser, the real
# window, the simulator's own tests, the runs through the real adb clients, every benchmark once,
# and in full the tables that the sanitizer build only samples (labelled `sampled`), and what the
# real adb clients print against the readers' fixtures (labelled `adb_clients`). Every other test
# has just passed under the address and undefined-behaviour sanitizers, so it is not run twice. It
# builds only the programs those tests use.
stage "suite: configure" cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVELLE_SIM_BESIDE=ON "${unity[@]}"
suite_labels='desktop|page|phone_sim|real_adb|bench|sampled|adb_clients'
stage "suite: build" cmake --build build/test -j "$jobs" --target tavelle-wizard tavelle-cli \
  bare-webview provision_tests runner_bench poll_bench listing_bench icons_bench provision_bench \
  records_bench setup_bench

echo "== the optimised build: $suite_labels =="
log=build/test/ctest.log
t0=$SECONDS
set +e
ctest --test-dir build/test --output-on-failure -j "$jobs" -L "$suite_labels" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
stage_names+=("suite: tests")
stage_seconds+=($((SECONDS - t0)))

echo "== time per stage =="
total=0
for i in "${!stage_names[@]}"; do
  printf '%6d s  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
  total=$((total + stage_seconds[i]))
done
printf '%6d s  in all\n' "$total"
echo "== the slowest tests =="
# ctest's lines: "  12/530 Test  #37: Slices/UnplugCuts.APhone.../3 ....   Passed   41.27 sec"
# (awk takes the first 15 and reads on: head would leave sort writing into a closed pipe, which
# pipefail and set -e turn into the end of the run.)
cat build/asan/ctest.log "$log" | grep -E 'Test +#[0-9]+: .* sec$' |
  awk '{print $(NF-1), $4}' | sort -rn | awk 'NR <= 15 {printf "%9.2f s  %s\n", $1, $2}'
echo "== the test runs =="
echo "address and undefined-behaviour sanitizers: $(grep -E '^[0-9]+% tests passed' build/asan/ctest.log | tail -n 1)"
echo "optimised build ($suite_labels):"
# The run ends with the last ctest summary line.
grep -E '^[0-9]+% tests passed' "$log" | tail -n 1
exit "$status"
