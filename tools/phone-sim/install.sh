#!/bin/sh
# Installs the phone simulator as DIR/platform-tools/adb with SCENARIO as its phone(s).
# Usage: tools/phone-sim/install.sh DIR SCENARIO
set -eu
here=$(dirname "$(readlink -f "$0")")
exec "$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )" "$here/adb_sim.py" --sim-install "$@"
