#!/usr/bin/env bash
# Installs the Debian package with apt, as a user does, into this machine's own
# system seen through private overlays (a mount namespace of its own: the
# machine's /usr, /etc and /var do not change), and checks what a user then
# has: the programs on the PATH, the manual pages through man, the completion
# through bash-completion's loader, the menu entry and both programs working;
# then an upgrade from an older version and the removal, both of which keep the
# user's settings and queue.
# Skipped (77) without root, without mount namespaces and overlays, or when a
# dependency of the package is missing here (apt would have to download it).
# Usage: apt_install_test.sh DEB TEST_DVD_DIR WORK_DIR
set -euo pipefail
skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "$*" >&2
  exit 1
}

if [ "$1" != --inside ]; then
  deb=$1
  work=$3
  [ "$(id -u)" -eq 0 ] || skip "installing with apt needs root"
  [ -f "$deb" ] || fail "no package $deb"
  others=$(apt-get install --simulate --no-install-recommends "$deb" 2>/dev/null |
    awk '/^Inst/ && $2 != "zarndvdripper" {print $2}')
  [ -z "$others" ] || skip "dependencies not installed here: $others"
  unshare --mount true 2>/dev/null || skip "no mount namespace here"
  rm -rf "$work"
  mkdir -p "$work"
  exec unshare --mount bash "$0" --inside "$@"
fi

shift
deb=$1
dvd=$2
work=$3
for d in usr etc var; do
  mkdir -p "$work/overlay/$d/upper" "$work/overlay/$d/work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/overlay/$d/upper,workdir=$work/overlay/$d/work" "/$d" ||
    skip "no overlay over /$d here"
done
export DEBIAN_FRONTEND=noninteractive
export HOME=$work/home
unset XDG_CONFIG_HOME
mkdir -p "$HOME"
config=$HOME/.config/zarndvdripper
# Nothing is downloaded: the simulation above found every dependency installed.
apt_install() {
  apt-get install -y --no-install-recommends "$@" >"$work/apt.log" 2>&1 ||
    fail "apt-get install $*: $(cat "$work/apt.log")"
}

# An older version of the same package, its version number all that differs.
dpkg-deb -R "$deb" "$work/older"
mkdir -p "$work/older-deb"
sed -i 's/^Version: .*/Version: 0.9.0.0/' "$work/older/DEBIAN/control"
dpkg-deb -b "$work/older" "$work/older-deb/zarndvdripper_0.9.0.0_$(dpkg --print-architecture).deb" >/dev/null
apt_install "$work/older-deb/zarndvdripper_0.9.0.0_$(dpkg --print-architecture).deb"
[ "$(dpkg-query -W -f '${Version}' zarndvdripper)" = 0.9.0.0 ] || fail "the older version is not installed"

# The user's time with it: a conversion stores the format's profile, and the
# desktop program kept a queue of one title (written here as that version
# writes it).
mkdir -p "$config"
printf '[settings]\nOutPutDir=%s\n' "$HOME/Videos" >"$config/zarndvdripper.ini"
zarndvdripper-cli convert "$dvd/pal.iso" --title 3 --format 2602 >/dev/null 2>&1 ||
  fail "the older version's conversion failed"
[ -f "$HOME/Videos/DVD Title 3_(new).mp4" ] || fail "the older version converted nothing into $HOME/Videos"
{
  printf '[queue]\nVersion=1\nDisc=%s\nCount=1\nCurrent=0\n\n[row0]\nKind=title\nTitleIndex=1\nChecked=1\n' "$dvd/pal.iso"
  printf 'TrimStart=0\nTrimLength=0\nZoomMode=\n'
  for k in CropTop CropLeft CropBottom CropRight CropUpShown CropLeftShown CropDownShown CropRightShown \
           AudioIndex SubtitleIndex; do
    printf '%s=0\n' "$k"
  done
  printf 'AudioStreamId=128\nSubtitleStreamId=0\nChapterFrom=1\nChapterTo=1\n'
  printf 'Brightness=255\nContrast=0\nSaturation=255\nExposure=0\nProcessText=0\nProcessImage=0\nWaterMarks=0\n'
} >"$config/zarndvdripper-queue.ini"
cp -a "$config" "$work/config-before"

# The upgrade: the settings and the queue stay as they were.
apt_install "$deb"
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-query -W -f '${Version}' zarndvdripper)" = "$version" ] || fail "the upgrade to $version did not happen"
diff -r "$work/config-before" "$config" || fail "the upgrade changed the user's settings"

# What the user has now.
[ "$(command -v zarndvdripper)" = /usr/bin/zarndvdripper ] || fail "zarndvdripper is not on the PATH"
[ "$(command -v zarndvdripper-cli)" = /usr/bin/zarndvdripper-cli ] || fail "zarndvdripper-cli is not on the PATH"
MANPAGER=cat MANWIDTH=100 man zarndvdripper-cli 2>/dev/null | grep -q -- "--output-dir DIR" || fail "man zarndvdripper-cli"
MANPAGER=cat MANWIDTH=100 man zarndvdripper 2>/dev/null | grep -q "zarndvdripper - convert" || fail "man zarndvdripper"
bash -c 'source /usr/share/bash-completion/bash_completion
         _completion_loader zarndvdripper-cli
         complete -p zarndvdripper-cli' | grep -q -- "-F _zarndvdripper_cli" || fail "no completion for zarndvdripper-cli"
desktop-file-validate /usr/share/applications/zarndvdripper.desktop
# The package's triggers ran: the menu's MIME cache names the program.
grep -q "zarndvdripper.desktop" /usr/share/applications/mimeinfo.cache || fail "the desktop database does not name the program"
[ -f /usr/share/icons/hicolor/scalable/apps/zarndvdripper.svg ] || fail "no icon"
zarndvdripper-cli scan "$dvd/pal.iso" --json | grep -q '"number": 3' || fail "the installed program cannot scan the test disc"

# The desktop program started as the menu starts it (no arguments) brings the
# stored queue back: it opens the queue's disc with the package's plug-in.
QT_QPA_PLATFORM=offscreen zarndvdripper >"$work/gui.out" 2>&1 &
gui=$!
loaded=0
for _ in $(seq 1200); do
  if grep -q "/usr/lib/zarndvdripper/LibAV/libdvddec.so" "/proc/$gui/maps" 2>/dev/null; then
    loaded=1
    break
  fi
  kill -0 "$gui" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$gui" 2>/dev/null || true
rc=0
wait "$gui" || rc=$?
[ "$loaded" -eq 1 ] || fail "the stored queue's disc was not opened: $(cat "$work/gui.out")"
[ "$rc" -eq 0 ] || fail "the desktop program ended with $rc: $(cat "$work/gui.out")"
rm -rf "$work/config-before"
cp -a "$config" "$work/config-before"

# The removal takes the program's files and leaves the user's.
apt-get remove -y zarndvdripper >"$work/apt.log" 2>&1 || fail "apt-get remove: $(cat "$work/apt.log")"
for f in /usr/bin/zarndvdripper /usr/bin/zarndvdripper-cli /usr/lib/zarndvdripper /usr/share/zarndvdripper \
         /usr/share/man/man1/zarndvdripper.1.gz /usr/share/applications/zarndvdripper.desktop; do
  [ ! -e "$f" ] || fail "apt remove left $f"
done
diff -r "$work/config-before" "$config" || fail "the removal changed the user's settings"
echo "installed with apt, upgraded and removed; the user's settings and queue stayed"
