#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds the wizard and starts it.
# Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVELLE_TESTS=OFF -DTAVELLE_BENCH=OFF
cmake --build build/release
if [ -x build/release/tavelle-wizard ]; then
  exec build/release/tavelle-wizard "$@"
fi
exec build/release/tavelle-cli "${@:---help}"
