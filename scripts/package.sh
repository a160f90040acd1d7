#!/usr/bin/env bash
# Builds the Debian package build/package/tavelle-wizard_<version>_<arch>.deb from a release build
# with dpkg's own tools: the programs in /usr/bin, the menu entry and hicolor icons, the AppStream
# metainfo, manual pages (tavelle-cli's made from its help), /usr/share/tavelle-wizard/ for the
# maker's APKs, and the copyright file. Depends come from the programs' real needs
# (dpkg-shlibdeps), plus adb; android-udev-rules is recommended. Then checks the package with
# lintian (no error allowed), desktop-file-validate and appstreamcli validate.
#
# Afterwards: sudo apt-get install ./build/package/tavelle-wizard_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

version=$(sed -n 's/^project(tavelle_wizard VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ "$version" != "$changelog_version" ]; then
  echo "package.sh: CMakeLists.txt says version $version, packaging/debian/changelog" \
       "$changelog_version: add a changelog entry for $version" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
out=build/package
build=build/package-release
stage=$out/root
deb=$out/tavelle-wizard_${version}_${arch}.deb

# Debian's own compiler and linker flags, hardening included (PIE, full RELRO, fortify, stack
# protector), as a distribution package is built.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVELLE_TESTS=OFF \
  -DTAVELLE_BENCH=OFF -DTAVELLE_WITH_WINDOW=ON -DTAVELLE_INSTALL_LAYOUT=system \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${launcher[@]}" >/dev/null
cmake --build "$build" --target tavelle-wizard tavelle-cli

rm -rf "$stage" "$out/debian"
mkdir -p "$stage"
DESTDIR="$root/$stage" cmake --install "$build" >/dev/null

# As dh_strip does: the debugging sections and the compiler's notes go.
for program in "$stage"/usr/bin/*; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$program"
done

# The icon at the sizes menus ask for, drawn from the one picture.
for size in 16 24 32 48 64 128 256; do
  mkdir -p "$stage/usr/share/icons/hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" packaging/com.tavelle.wizard.svg \
    -o "$stage/usr/share/icons/hicolor/${size}x${size}/apps/com.tavelle.wizard.png"
done

# tavelle-cli's manual page is its help (packaging/help_to_man.py). The help's last lines
# ("Here:") say where this very run would keep things, which on the building machine is the
# staging folder: they are left out, and the general rule above them stays. The page carries the
# changelog's date, so that it is the same on every build.
date=$(LC_ALL=C date -u -d "@$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)" '+%B %Y')
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME HOME=/nonexistent \
  "$stage/usr/bin/tavelle-cli" help | sed '/^Here:$/,$d' |
  python3 packaging/help_to_man.py "$version" "$date" >"$stage/usr/share/man/man1/tavelle-cli.1"
gzip -9n "$stage"/usr/share/man/man1/*.1

doc=$stage/usr/share/doc/tavelle-wizard
mkdir -p "$doc"
cp packaging/debian/copyright "$doc/copyright"
gzip -9nc packaging/debian/changelog >"$doc/changelog.gz"

# Everything root's, readable by all; only the programs executable.
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage"/usr/bin/*

# The control file: the programs' shared libraries as dpkg-shlibdeps finds their packages, the
# size, the version from the changelog.
mkdir -p "$out/debian" "$stage/DEBIAN"
cp packaging/debian/control packaging/debian/changelog "$out/debian/"
(
  cd "$out"
  dpkg-shlibdeps -Tdebian/substvars "root/usr/bin/tavelle-wizard" "root/usr/bin/tavelle-cli"
  dpkg-gencontrol -ptavelle-wizard -Proot -Tdebian/substvars -fdebian/files
)
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

rm -f "$out"/*.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

desktop-file-validate "$stage/usr/share/applications/com.tavelle.wizard.desktop"
appstreamcli validate --no-net --pedantic "$stage/usr/share/metainfo/com.tavelle.wizard.metainfo.xml"
# Any error fails the build; what it still says is explained in packaging/debian/lintian-notes.txt.
lintian --fail-on error --info --display-info "$deb"
echo "built $deb"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
