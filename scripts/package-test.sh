#!/usr/bin/env bash
# The Debian package as a shop would have it: builds it (scripts/package.sh), installs it with
# `apt-get install ./…deb`, then, as a throwaway unprivileged user with a HOME of its own, runs
# `tavelle-cli help`, a whole setup of one simulated phone, `save_profile` and `runs` from
# /usr/bin, and the menu entry's window under Xvfb once. Checks that everything the wizard kept is
# in that user's XDG folders (0700), that nothing was written under /usr or anywhere else outside
# the test's folder, then purges the package and checks that nothing of it is left.
#
# Needs root (CI is). Cleans up after itself, also on failure or interruption: the package is
# purged, the user and the folder are removed, the X server it started is ended. Every wait is
# bounded. TAVELLE_DEB=FILE tests that package instead of building one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test.sh: needs root (it installs and purges the package and adds a user)" >&2
  exit 1
fi
known() { dpkg-query -W -f='${Status}' tavelle-wizard 2>/dev/null | grep -qE 'installed$|config-files$' &&
  ! dpkg-query -W -f='${Status}' tavelle-wizard 2>/dev/null | grep -q 'not-installed'; }
if known; then
  echo "package-test.sh: tavelle-wizard is already installed here; the test would purge it." \
       "Remove it first (apt-get purge tavelle-wizard)." >&2
  exit 1
fi

work=$(mktemp -d /tmp/tavelle-package-test.XXXXXX)
chmod 0755 "$work"
user="tvpkg$$"
xvfb_pid=""
wizard_pid=""
installed=0
cleaned=0
cleanup() {
  [ "$cleaned" -eq 1 ] && return 0
  cleaned=1
  set +e
  [ -n "$wizard_pid" ] && kill -9 "$wizard_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if id "$user" >/dev/null 2>&1; then
    end_users_processes
    userdel "$user" 2>/dev/null
  fi
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive timeout 300 apt-get purge -y -q tavelle-wizard >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap 'status=$?; cleanup; exit "$status"' EXIT
# A signal cleans up at once (bash runs it when the command in the foreground returns).
trap 'cleanup; trap - EXIT; exit 130' INT TERM

# Whatever the throwaway user still runs (a simulator call, the window) ends, each by its id.
end_users_processes() {
  local pid
  for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

if [ -n "${TAVELLE_DEB:-}" ]; then
  deb=$TAVELLE_DEB
else
  step "building the package"
  timeout 1500 "$root/scripts/package.sh"
  deb=$(ls build/package/tavelle-wizard_*.deb)
fi
# apt reads the file as its own unprivileged user: a copy it can reach.
cp "$deb" "$work/"
deb="$work/$(basename "$deb")"
chmod 0644 "$deb"

step "apt-get install ./$(basename "$deb")"
installed=1
DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -q "$deb" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log"; fail "apt-get install"; }
dpkg -L tavelle-wizard | LC_ALL=C sort >"$work/package-files"
for f in /usr/bin/tavelle-wizard /usr/bin/tavelle-cli \
         /usr/share/applications/com.tavelle.wizard.desktop \
         /usr/share/metainfo/com.tavelle.wizard.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/com.tavelle.wizard.svg \
         /usr/share/icons/hicolor/48x48/apps/com.tavelle.wizard.png \
         /usr/share/man/man1/tavelle-cli.1.gz /usr/share/tavelle-wizard/README \
         /usr/share/doc/tavelle-wizard/copyright; do
  grep -qx "$f" "$work/package-files" || fail "the package has no $f"
done
man -l /usr/share/man/man1/tavelle-cli.1.gz 2>/dev/null | grep -q 'get_storage_folders' ||
  fail "the manual page of tavelle-cli does not hold its help"

# A user of its own: no password, no groups, its HOME in the test's folder.
home="$work/home"
useradd --no-create-home --home-dir "$home" --shell /bin/sh --no-user-group --gid nogroup "$user"
mkdir -p "$home"
chown "$user" "$home"
chmod 0700 "$home"
# The phone simulator, as the user's adb on PATH (an installed wizard has no platform-tools/
# beside it), in the test's folder, outside the user's HOME.
sim="$work/sim"
mkdir -p "$sim"
cp -r tools/phone-sim/. "$sim/phone-sim"
cat >"$work/scenario.json" <<'EOF'
{"devices": [{"serial": "R1", "android": 13,
  "packages": [{"package": "com.example.keep", "label": "Keep"}],
  "accounts": [],
  "launcher": {"token": "TavellePkgTestToken1"},
  "props": {"ro.product.model": "Model-R1", "ro.serialno": "SN-R1", "ro.product.device": "r1",
            "sys.boot_completed": "1"}}]}
EOF
PYTHONDONTWRITEBYTECODE=1 sh "$sim/phone-sim/install.sh" "$sim" "$work/scenario.json" >/dev/null
chown -R "$user" "$sim"
mkdir -p "$work/locks" "$work/tmp"
chown "$user" "$work/locks" "$work/tmp"
cat >"$work/options.json" <<'EOF'
{"selectedPackages": ["com.example.keep"], "customerName": "Ayşe", "serverDeviceNumber": "42",
 "keepRecents": false, "releaseNoticeDays": 3, "autoReleaseDays": 7, "uiMode": "simple"}
EOF
chmod 0644 "$work/options.json" "$work/scenario.json"
touch "$work/before-run"
sleep 1  # file times in whole seconds on some file systems: "newer" means after this

# as_user COMMAND...: runs it as the user, in its HOME, with only the environment a login gives
# (no XDG variables: the defaults under HOME are what is tested), the simulator first on PATH.
# as_user_exec replaces the calling (sub)shell, so that a background one's $! is the program's.
as_user_exec() {
  exec setpriv --reuid="$user" --regid=nogroup --clear-groups --inh-caps=-all \
    env -i HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 TMPDIR="$work/tmp" \
    PATH="$sim/platform-tools:/usr/bin:/bin" ANDROID_ADB_SERVER_PORT=5399 \
    TAVELLE_LOCK_DIR="$work/locks" PYTHONDONTWRITEBYTECODE=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
    ${DISPLAY:+DISPLAY=$DISPLAY} sh -c 'cd "$HOME" && exec "$@"' as_user "$@"
}
as_user() { (as_user_exec "$@"); }

step "tavelle-cli help, as $user"
as_user timeout 30 tavelle-cli help >"$work/help.txt" || fail "tavelle-cli help"
grep -q '^Installed (no config.json and no file named portable' "$work/help.txt" ||
  fail "tavelle-cli help does not say it runs installed: $(cat "$work/help.txt" | tail -n 12)"
grep -q '  records           ~/.local/state/tavelle-wizard/runs/' "$work/help.txt" ||
  fail "tavelle-cli help does not say where the records are: $(tail -n 12 "$work/help.txt")"

step "get_storage_folders makes the user's folders and names them"
as_user timeout 30 tavelle-cli get_storage_folders >"$work/where.json" 2>"$work/where.err" ||
  fail "get_storage_folders: $(cat "$work/where.err")"
python3 - "$work/where.json" "$home" <<'EOF' || fail "get_storage_folders answered $(cat "$work/where.json")"
import json, sys
where, home = json.load(open(sys.argv[1])), sys.argv[2]
assert where["mode"] == "installed", where
assert where["records"] == home + "/.local/state/tavelle-wizard/runs", where
assert where["iconCache"] == home + "/.cache/tavelle-wizard/icon_cache", where
assert where["configFiles"] == [home + "/.config/tavelle-wizard/config.json",
                                "/etc/tavelle-wizard/config.json"], where
assert where["apkFolders"] == [home + "/.local/share/tavelle-wizard", "/usr/share/tavelle-wizard"], where
assert where["problems"] == [], where
EOF

step "the maker's files where the user puts them"
as_user sh -c 'echo "{\"launcherToken\": \"TavellePkgTestToken1\"}" > .config/tavelle-wizard/config.json'
as_user /usr/bin/python3 "$sim/phone-sim/make_apk.py" .local/share/tavelle-wizard/tavelle-launcher.apk \
  com.quendar.launcher >/dev/null

step "a whole setup of the simulated phone, as $user"
as_user timeout 240 tavelle-cli setup --phone R1 --options "$work/options.json" \
  </dev/null >"$work/setup.out" 2>"$work/setup.err" ||
  { cat "$work/setup.out" "$work/setup.err"; fail "tavelle-cli setup"; }
grep -q 'R1' "$work/setup.out" || fail "the setup's summary does not name the phone"
as_user timeout 30 tavelle-cli save_profile \
  '{"profile": {"customerName": "Ayşe", "deviceNumber": "42", "phoneSerial": "R1", "phoneModel": "Model-R1", "savedAt": 1}}' \
  >/dev/null || fail "save_profile"
as_user timeout 30 tavelle-cli runs >"$work/runs.txt" || fail "tavelle-cli runs"
grep -q 'Ayşe' "$work/runs.txt" || fail "tavelle-cli runs does not list the setup: $(cat "$work/runs.txt")"

step "the window from the menu entry, under Xvfb"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/com.tavelle.wizard.desktop)
[ "$exec_line" = "tavelle-wizard" ] || fail "the menu entry runs '$exec_line'"
display=":$((90 + $$ % 100))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
  sleep 0.2
done
DISPLAY=$display xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
(DISPLAY=$display as_user_exec $exec_line) </dev/null >"$work/window.out" 2>"$work/window.err" &
wizard_pid=$!
shown=""
for _ in $(seq 150); do
  shown=$(DISPLAY=$display xdotool search --onlyvisible --classname com.tavelle.wizard 2>/dev/null | head -n 1) || true
  [ -n "$shown" ] && break
  kill -0 "$wizard_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$shown" ] || { cat "$work/window.err"; fail "the wizard's window did not show within 30 s"; }
sleep 5  # the page draws its first screen and asks for its folders
# For a look by eye: the installed wizard's first screen.
DISPLAY=$display timeout 30 import -window root "$root/build/package/installed-window.png" 2>/dev/null || true
! grep -q '^\[paths\]' "$work/window.err" || fail "the window could not use its folders: $(cat "$work/window.err")"
kill "$wizard_pid" 2>/dev/null || true
wait "$wizard_pid" 2>/dev/null || true
wizard_pid=""

step "what the user's wizard kept, and where"
state="$home/.local/state/tavelle-wizard"
for f in "$state/wizard_profile.json" "$state/launcher_install_cache.json"; do
  [ -f "$f" ] || fail "no $f"
done
ls "$state"/runs/*.jsonl >/dev/null 2>&1 || fail "no run record in $state/runs"
for d in "$state" "$state/runs" "$home/.cache/tavelle-wizard" "$home/.config/tavelle-wizard" \
         "$home/.local/share/tavelle-wizard"; do
  [ "$(stat -c %a "$d")" = 700 ] || fail "$d is $(stat -c %a "$d"), not 700"
done
# Everything the wizard made in HOME is in the XDG folders (the cache also holds what the
# desktop's own libraries keep, such as fontconfig's).
stray=$(cd "$home" && find . -type f ! -path './.local/state/*' ! -path './.cache/*' \
  ! -path './.config/*' ! -path './.local/share/*' | head -n 20)
[ -z "$stray" ] || fail "files outside the user's XDG folders: $stray"
# Nothing anywhere else is the user's but the test's own folder; nothing under /usr changed.
elsewhere=$(timeout 300 find / -xdev \( -path "$work" -o -path /proc -o -path /sys -o -path /dev \) -prune -o \
  -user "$user" -print 2>/dev/null | head -n 20)
[ -z "$elsewhere" ] || fail "the user wrote outside its folder: $elsewhere"
changed=$(find /usr -xdev -newer "$work/before-run" -print 2>/dev/null | head -n 20)
[ -z "$changed" ] || fail "written under /usr during the run: $changed"

step "apt-get purge tavelle-wizard"
end_users_processes
DEBIAN_FRONTEND=noninteractive timeout 300 apt-get purge -y -q tavelle-wizard >"$work/apt-purge.log" 2>&1 ||
  { cat "$work/apt-purge.log"; fail "apt-get purge"; }
installed=0
! known || fail "dpkg still knows tavelle-wizard"
left=""
while read -r f; do
  # Shared folders (/usr, /usr/share/man/man1, …) stay; every file and folder of the package's
  # own goes.
  case "$f" in
    */tavelle-wizard|*/tavelle-wizard/*|*tavelle-cli*|*com.tavelle.wizard*) [ -e "$f" ] && left="$left $f" ;;
  esac
done <"$work/package-files"
[ -z "$left" ] || fail "left after the purge:$left"
[ ! -e /etc/tavelle-wizard ] || fail "/etc/tavelle-wizard is left after the purge"

echo "package test: 1 passed, 0 failed"
