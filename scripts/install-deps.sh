#!/usr/bin/env bash
# Installs the Debian packages the wizard builds, runs and is tested with. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libasio-dev nlohmann-json3-dev libre2-dev libqrcodegencpp-dev libfmt-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests, sanitizers, fuzzing, benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev python3 iproute2 zlib1g-dev
  xvfb xdotool x11-utils xauth imagemagick librsvg2-bin zbar-tools
  # the desktop walk reads the printed handover sheet back from its PDF
  poppler-utils
  # the page's browser tests drive Debian's chromium (never a downloaded browser)
  chromium
  # the real adb client, used on a user's machine
  adb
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

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
