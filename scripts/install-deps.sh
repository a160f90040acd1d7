#!/usr/bin/env bash
# Installs the Debian packages the wizard builds, runs and is tested with. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libasio-dev nlohmann-json3-dev libre2-dev libqrcodegencpp-dev libfmt-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the shop's database client
  libpq-dev
  # tests, sanitizers, fuzzing, benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev python3 iproute2 zlib1g-dev
  xvfb xdotool x11-utils xauth imagemagick librsvg2-bin zbar-tools
  # the desktop walk reads the printed handover sheet back from its PDF
  poppler-utils
  # the shop's database tests start a real PostgreSQL server of their own
  postgresql
  # the page's browser tests drive Debian's chromium (never a downloaded browser)
  chromium
  # the wireless pairing test runs a third-party multicast DNS responder
  python3-zeroconf
  # the Debian package (scripts/package.sh) and its checks
  dpkg-dev lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# node and npm for the browser tests: whatever is on the machine serves. Debian's packages come in
# only where a command is missing, because a NodeSource nodejs (which brings its own npm)
# conflicts with Debian's npm package.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
updated=0
apt_update() {
  if [ "$updated" -eq 0 ]; then $sudo apt-get update -q; updated=1; fi
}

if [ "${#missing[@]}" -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The real adb client, used on a user's machine. Wireless pairing (`adb pair`, `adb mdns`) needs
# platform tools 30 or newer. Debian 12's own adb is 29.0.6; bookworm-backports carries 34, with
# its android-lib* packages and the BoringSSL it links (whose headers the pairing test peer
# builds against). Backports keep their default priority (100): nothing else is ever taken from
# them, and adb only because it is asked for by name with `-t`. Elsewhere (Debian 13, current
# Ubuntu) the distribution's own adb is new enough.
installed_version() {
  { dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null || true; } |
    sed -n 's/^install ok installed //p'
}
adb_is_new() {
  local v
  v=$(installed_version adb)
  [ -n "$v" ] && dpkg --compare-versions "$v" ge 1:30
}

codename=$( . /etc/os-release 2>/dev/null; [ "${ID:-}" = debian ] && echo "${VERSION_CODENAME:-}" ) || true

if [ "$codename" = bookworm ]; then
  wanted=(adb android-libboringssl-dev android-udev-rules)
  # The -dev package must match the library adb 34 links, which comes from backports too.
  lib=$(installed_version android-libboringssl)
  dev=$(installed_version android-libboringssl-dev)
  if ! adb_is_new || [ -z "$dev" ] || [ "$dev" != "$lib" ] ||
      [ -z "$(installed_version android-udev-rules)" ]; then
    if ! grep -rqsE '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      # The same mirror the machine's own sources name for bookworm.
      mirror=$(grep -hs -E '^[[:space:]]*(deb[[:space:]]|URIs:)' /etc/apt/sources.list \
          /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources | grep -v -- '-security' |
        grep -o -E 'https?://[^[:space:]]+/debian/?' | head -n 1) || true
      mirror=${mirror:-http://deb.debian.org/debian}
      echo "Enabling bookworm-backports (${mirror%/}) for adb 34"
      echo "deb ${mirror%/} bookworm-backports main" |
        $sudo tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
      updated=0
    fi
    echo "Installing from bookworm-backports: ${wanted[*]}"
    apt_update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
      -t bookworm-backports "${wanted[@]}"
  fi
else
  wanted=()
  [ -n "$(installed_version adb)" ] || wanted+=(adb)
  # Where the distribution's adb can pair, BoringSSL's headers beside it serve the pairing test.
  if [ -z "$(installed_version android-libboringssl-dev)" ] &&
      apt-cache show android-libboringssl-dev >/dev/null 2>&1; then
    wanted+=(android-libboringssl-dev)
  fi
  if [ "${#wanted[@]}" -ne 0 ]; then
    apt_update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${wanted[@]}"
  fi
fi
