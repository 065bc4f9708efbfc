#!/usr/bin/env bash
# Builds the Debian package as scripts/package does, unpacks it into a scratch
# root (dpkg-deb -x) and runs both programs from there against the test disc,
# with a home folder of their own: they must find the DVD plug-in and the
# format file of the package, keep their settings in the user's config folder,
# and keep a settings file an older version left.
# Usage: package_test.sh BUILD_DIR TEST_DVD_DIR WORK_DIR VERSION
set -euo pipefail
build=$1
dvd=$2
work=$3
version=$4
arch=$(dpkg --print-architecture)
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "$*" >&2
  exit 1
}

# The package, built in a folder of its own so that a package made by
# scripts/package meanwhile is not touched.
(cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$work/cpack/zarndvdripper_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb; made: $(ls "$work/cpack")"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is $(dpkg-deb -f "$deb" Version), not $version"
# Its dependencies come from the binaries (dpkg-shlibdeps) plus what they open by name.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libavcodec59 libavformat59 libavdevice59 libqt6widgets6 libdvdread8 libsdl2-2.0-0 qt6-qpa-plugins; do
  grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
grep -q "(>= " <<<"$depends" || fail "Depends has no versions from the libraries' symbols: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/zarndvdripper usr/bin/zarndvdripper-cli \
         usr/lib/zarndvdripper/LibAV/libdvddec.so usr/lib/zarndvdripper/LibAV/dvdifocheck \
         usr/lib/zarndvdripper/LibAV/libzarntext.so \
         usr/share/zarndvdripper/zarndvdformat.ini usr/share/zarndvdripper/skin/lvBack.bmp \
         usr/share/zarndvdripper/manual/index.html \
         usr/share/applications/zarndvdripper.desktop \
         usr/share/icons/hicolor/scalable/apps/zarndvdripper.svg \
         usr/share/metainfo/org.example.zarndvdripper.metainfo.xml \
         usr/share/man/man1/zarndvdripper.1.gz usr/share/man/man1/zarndvdripper-cli.1.gz \
         usr/share/bash-completion/completions/zarndvdripper-cli; do
  [ -e "$root/$f" ] || fail "not in the package: $f"
done
[ "$(ls "$root/usr/bin" | tr '\n' ' ')" = "zarndvdripper zarndvdripper-cli " ] ||
  fail "usr/bin holds more than the two programs: $(ls "$root/usr/bin")"
# Nothing of the build or of the tests came along.
if dpkg-deb -c "$deb" | grep -E "test|bench|/include/|\.a$"; then fail "the package holds files of the build"; fi

desktop-file-validate "$root/usr/share/applications/zarndvdripper.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.zarndvdripper.metainfo.xml"

# The manual pages read as man shows them.
MANPAGER=cat MANWIDTH=100 man -l "$root/usr/share/man/man1/zarndvdripper-cli.1.gz" >"$work/cli.man" 2>&1
for want in "zarndvdripper-cli - convert" "--format CODE" "--output-dir DIR" "Exit status" "EXAMPLES" "SEE ALSO"; do
  grep -qF -- "$want" "$work/cli.man" || fail "man zarndvdripper-cli lacks '$want'"
done
MANPAGER=cat MANWIDTH=100 man -l "$root/usr/share/man/man1/zarndvdripper.1.gz" >"$work/gui.man" 2>&1
for want in "zarndvdripper - convert" "SYNOPSIS" "FILES" ".config/zarndvdripper"; do
  grep -qF -- "$want" "$work/gui.man" || fail "man zarndvdripper lacks '$want'"
done

# The manual opens offline: every picture and page it names lies beside it.
manual=$root/usr/share/zarndvdripper/manual
pictures=0
while read -r ref; do
  case $ref in
    http://* | https://*) fail "the manual needs the network for $ref" ;;
    \#* | mailto:*) ;;
    *) [ -f "$manual/${ref%%#*}" ] || fail "the manual names $ref, which the package lacks" ;;
  esac
  [[ $ref == *.png ]] && pictures=$((pictures + 1))
done < <(grep -oE '(src|href)="[^"]*"' "$manual/index.html" | sed -E 's/^[a-z]+="(.*)"$/\1/')
[ "$pictures" -ge 5 ] || fail "the manual shows $pictures pictures"

# The programs as a user starts them: a home folder of their own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
config=$XDG_CONFIG_HOME/zarndvdripper
mkdir -p "$config"
# A settings file an older version left: keys this one does not know, values
# out of today's ranges, and the user's own output folder.
cat >"$config/zarndvdripper.ini" <<INI
[settings]
skinIndex=9
volume=200
FormatCode=2602
OutPutDir=$HOME/Videos/ripped
toolbarStyle=classic
INI
cli=$root/usr/bin/zarndvdripper-cli

"$cli" version | grep -q "Zarn DVD Ripper" || fail "version"
# The desktop program answers the shell's usual questions without a display.
env -u DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/zarndvdripper" --version | grep -q "Zarn DVD Ripper" ||
  fail "zarndvdripper --version"
env -u DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/zarndvdripper" --help | grep -q "Usage: zarndvdripper" ||
  fail "zarndvdripper --help"
"$cli" formats >"$work/formats.txt"
grep -q "^2602" "$work/formats.txt" || fail "formats lacks 2602"
"$cli" scan "$dvd/pal.iso" --json >"$work/scan.json" || fail "scan failed"
[ "$(jq '.titles | length' "$work/scan.json")" -eq 3 ] || fail "scan: $(cat "$work/scan.json")"
rc=0
# A text watermark: the package's text module draws it.
"$cli" convert "$dvd/pal.iso" --title 2 --format 2602 --text-watermark "Zarn@10,10" --json \
  >"$work/convert.json" 2>"$work/convert.err" || rc=$?
[ "$rc" -eq 0 ] || fail "convert ended with $rc: $(cat "$work/convert.err")"
# The stored output folder of the older file is used; what it
# cannot give is named, with the value used instead.
out=$(find "$HOME/Videos/ripped" -name 'DVD Title 2_(new).*')
[ -n "$out" ] || fail "no output in $HOME/Videos/ripped: $(ls -R "$HOME")"
"$cli" scan "$out" --json | grep -q '"video": {' || fail "$out has no picture"
grep -q 'skinIndex=9 .* cannot be read; 0 is used' "$work/convert.err" || fail "no word of skinIndex: $(cat "$work/convert.err")"
grep -q 'volume=200 .* cannot be read; 64 is used' "$work/convert.err" || fail "no word of volume: $(cat "$work/convert.err")"
if grep -q "The format file" "$work/convert.err"; then fail "the format file was not found: $(cat "$work/convert.err")"; fi

# The desktop program starts from the package, opens the disc with the
# package's plug-in, and closes on SIGTERM as a session ends it.
QT_QPA_PLATFORM=offscreen "$root/usr/bin/zarndvdripper" "$dvd/pal.iso" >"$work/gui.out" 2>&1 &
gui=$!
plugin=$root/usr/lib/zarndvdripper/LibAV/libdvddec.so
loaded=0
for _ in $(seq 1200); do
  if grep -qF "$plugin" "/proc/$gui/maps" 2>/dev/null; then
    loaded=1
    break
  fi
  kill -0 "$gui" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$gui" 2>/dev/null || true
rc=0
wait "$gui" || rc=$?
[ "$loaded" -eq 1 ] || fail "the desktop program did not load $plugin: $(cat "$work/gui.out")"
[ "$rc" -eq 0 ] || fail "the desktop program ended with $rc: $(cat "$work/gui.out")"
grep -q 'volume=200 .* cannot be read; 64 is used' "$work/gui.out" || fail "the desktop program did not log the volume: $(cat "$work/gui.out")"

# The settings live in the config folder (the close stored the window's place
# there), none beside the programs; the older file's values stay as the user
# left them.
grep -q "^mainWindow=" "$config/zarndvdripper.ini" || fail "the close stored nothing in $config/zarndvdripper.ini"
grep -q "^OutPutDir=$HOME/Videos/ripped" "$config/zarndvdripper.ini" || fail "the output folder was lost"
grep -q "^toolbarStyle=classic" "$config/zarndvdripper.ini" || fail "a key of the older version was lost"
if find "$root" -name 'zarndvdripper*.ini' | grep -q .; then fail "settings written into the install"; fi
echo "package $deb installs and runs"
