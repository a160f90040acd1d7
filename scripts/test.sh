#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test: the sanitizer builds, the
# fuzzer for a bounded time, then the whole suite, whose ctest summary is the last thing printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== address and undefined-behaviour sanitizers =="
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVELLE_SANITIZE=address,undefined \
  -DTAVELLE_SIM_BESIDE=ON -DTAVELLE_BENCH=OFF -DTAVELLE_WITH_WINDOW=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE 'desktop|page|phone_sim'

echo "== thread sanitizer on the async layer =="
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVELLE_SANITIZE=thread \
  -DTAVELLE_BENCH=OFF -DTAVELLE_WITH_WINDOW=OFF
cmake --build build/tsan -j "$jobs" --target runtime_tests lib_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -L 'runtime|lib'

if [ -x fuzz/run.sh ]; then
  echo "== fuzzing =="
  fuzz/run.sh "${TAVELLE_FUZZ_SECONDS:-30}"
fi

echo "== the whole suite =="
# The browser tests' one package (playwright-core), exactly as the lock file says.
npm ci --prefix tests/page --no-audit --no-fund
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELLE_SIM_BESIDE=ON
cmake --build build/test -j "$jobs"
log=build/test/ctest.log
set +e
ctest --test-dir build/test --output-on-failure -j "$jobs" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
# ctest prints its label times after the summary; the run ends with the summary itself.
grep -E '^[0-9]+% tests passed' "$log" | tail -n 1
exit "$status"
