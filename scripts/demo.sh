#!/usr/bin/env bash
# Builds the wizard beside the phone simulator and starts it with the simulator's demo phone, so
# the whole flow can be tried without a real phone. Extra arguments go to the wizard, e.g.
#   scripts/demo.sh --page-dir src      (serve the page from the source tree)
# Set BUILD to use another build folder (default: build/demo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/demo}
scenario=$root/tools/phone-sim/scenarios/demo.json

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DTAVELLE_SIM_BESIDE=ON -DTAVELLE_TESTS=OFF \
      -DTAVELLE_BENCH=OFF >/dev/null
# The console too, which drives the same simulated phone from the same folder.
cmake --build "$build" --target tavelle-wizard tavelle-cli
sh "$root/tools/phone-sim/install.sh" "$build" "$scenario" >/dev/null
# The demo phone's launcher answers only its own token: the wizard's config.json gets the same
# one (any other setting in it stays).
python3 - "$scenario" "$build/config.json" <<'EOF_CONFIG'
import json, sys
scenario, path = sys.argv[1:]
with open(scenario, encoding="utf-8") as f:
    token = json.load(f)["devices"][0]["launcher"]["token"]
try:
    with open(path, encoding="utf-8") as f:
        config = json.load(f)
except (OSError, ValueError):
    config = None
config = config if isinstance(config, dict) else {}
config["launcherToken"] = token
with open(path, "w", encoding="utf-8") as f:
    json.dump(config, f)
EOF_CONFIG
# The simulated phone installs APKs made by the simulator: a launcher and the account helper.
python3 "$root/tools/phone-sim/make_apk.py" "$build/tavelle-launcher.apk" com.quendar.launcher \
        --label Tavelle --icon res/mipmap-xxxhdpi/ic_launcher.png=#5B4BDB
python3 "$root/tools/phone-sim/make_apk.py" "$build/orphan-helper.apk" com.quendar.accountsim \
        --label "Account helper"
exec "$build/tavelle-wizard" "$@"
