#!/usr/bin/env bash
# Unpacks Debian 12's own adb (29.0.6, the one a bookworm machine without backports has) into a
# folder of its own, for the tests that hold the wizard to what that client prints. Nothing is
# installed: the packages are fetched with `apt-get download` and opened with `dpkg -x`, and the
# system's adb stays as it is. The folder gets an `adb` that runs the unpacked client with its
# own libraries:
#
#   scripts/adb29.sh [FOLDER]        (default: build/adb29)
#   FOLDER/adb version               -> "Version 29.0.6-debian"
#
# Safe to run again: a folder whose adb already answers 29.0.6 is left alone. Where the packages
# cannot be had (not Debian 12, no network, no package lists) it says so in one line and ends
# with status 0, and the tests that want adb 29 skip.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build/adb29}
packages=(adb android-libbase android-libcutils android-liblog android-libboringssl)

skip() {
  echo "adb 29 not unpacked: $*" >&2
  exit 0
}

if [ -x "$dest/adb" ] && "$dest/adb" version 2>/dev/null | grep -q '^Version 29\.0\.6'; then
  exit 0
fi
. /etc/os-release 2>/dev/null || true
[ "${VERSION_CODENAME:-}" = bookworm ] || skip "this is not Debian 12 (bookworm)"
command -v apt-get >/dev/null && command -v dpkg >/dev/null || skip "no apt-get or dpkg"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# `pkg/bookworm` takes each package from bookworm itself, never from bookworm-backports.
download() {
  (cd "$work" && timeout 300 apt-get download -q "${packages[@]/%//bookworm}") \
    >"$work/apt.log" 2>&1
}
if ! download; then
  # Package lists that are missing or stale name files the mirror no longer has: read them
  # again once, where that needs no password.
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
  if $sudo apt-get update -q >>"$work/apt.log" 2>&1 && download; then
    :
  else
    skip "apt-get download failed ($(grep -E '^E:' "$work/apt.log" | head -n 1))"
  fi
fi

stage="$dest.part.$$"
rm -rf "$stage"
mkdir -p "$stage/root"
for deb in "$work"/*.deb; do
  dpkg -x "$deb" "$stage/root"
done
lib=$(find "$stage/root/usr/lib" -maxdepth 2 -type d -name android | head -n 1)
[ -n "$lib" ] && [ -x "$stage/root/usr/lib/android-sdk/platform-tools/adb" ] ||
  { rm -rf "$stage"; skip "the packages hold no adb"; }
# The client finds its libraries through LD_LIBRARY_PATH, which comes before the path built into
# it (the system's adb 34 libraries); the server it starts is itself again, with the same
# environment.
cat >"$stage/adb" <<EOF
#!/bin/sh
here=\$(dirname "\$(readlink -f "\$0")")
LD_LIBRARY_PATH="\$here/root${lib#"$stage/root"}\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}" \\
  exec "\$here/root/usr/lib/android-sdk/platform-tools/adb" "\$@"
EOF
chmod 755 "$stage/adb"
"$stage/adb" version | grep -q '^Version 29\.0\.6' ||
  { rm -rf "$stage"; skip "the unpacked adb does not run"; }
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$stage" "$dest"
echo "adb 29.0.6 unpacked in $dest"
