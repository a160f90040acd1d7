#!/usr/bin/env bash
# Unpacks Debian bookworm's own adb 29.0.6 (the adb a Debian 12 machine has without backports)
# into a folder of its own, for the tests that run a whole setup through it as well as through
# adb 34. Nothing is installed: the packages are downloaded with `apt-get download` and unpacked
# with `dpkg -x`, and the system's adb is left as it is. Run it as
#
#     scripts/fetch-adb29.sh [DIR]        (default: build/adb29)
#
# and start DIR/adb (a wrapper that finds the unpacked libraries). Safe to run again: a complete
# folder is kept. Needs Debian 12's package lists (scripts/install-deps.sh has fetched them).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build/adb29}")
version=1:29.0.6-28
# adb 29 and the android-lib* packages of its own version; the BoringSSL bookworm built it with.
packages=(adb="$version" android-libbase="$version" android-libcutils="$version"
  android-liblog="$version" android-libboringssl=13.0.0+r24-2)

if [ -x "$dir/adb" ] && "$dir/adb" version 2>/dev/null | grep -q '^Version 29\.'; then
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root"
(cd "$dir/debs" && apt-get download -q "${packages[@]}")
for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/root"; done
program=$(find "$dir/root" -path '*platform-tools/adb' -type f | head -n 1)
[ -n "$program" ] || { echo "fetch-adb29: no adb in the packages" >&2; exit 1; }
libraries=$(dirname "$(find "$dir/root" -name 'libbase.so*' | head -n 1)")
cat >"$dir/adb" <<WRAPPER
#!/bin/sh
# Debian bookworm's adb 29, unpacked by scripts/fetch-adb29.sh, with its own libraries.
LD_LIBRARY_PATH='$libraries' exec '$program' "\$@"
WRAPPER
chmod 755 "$dir/adb"
"$dir/adb" version
