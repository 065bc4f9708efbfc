#!/usr/bin/env bash
# Installs the build into a fresh prefix (cmake --install) and checks that the
# installed programs find their plug-in and format file from there, and keep
# their settings in the user's config folder rather than beside themselves.
# Usage: install_prefix_test.sh BUILD_DIR PREFIX TEST_DVD_DIR
set -euo pipefail
build=$1
prefix=$2
discs=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/zarndvdripper bin/zarndvdripper-cli lib/zarndvdripper/LibAV/libdvddec.so \
         lib/zarndvdripper/LibAV/dvdifocheck share/zarndvdripper/zarndvdformat.ini \
         share/zarndvdripper/skin/lvBack.bmp share/zarndvdripper/skin/zarndvdrippercover.jpg \
         share/zarndvdripper/manual/index.html share/applications/zarndvdripper.desktop \
         share/icons/hicolor/scalable/apps/zarndvdripper.svg; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# Only the two programs lie in bin: the format file comes from share/, the plug-in from lib/.
[ "$(ls "$prefix/bin" | tr '\n' ' ')" = "zarndvdripper zarndvdripper-cli " ] || {
  echo "bin holds more than the programs: $(ls "$prefix/bin")" >&2; exit 1; }
export HOME=$prefix/home XDG_CONFIG_HOME=$prefix/home/config
mkdir -p "$HOME"
"$prefix/bin/zarndvdripper-cli" formats | grep -q "^2602"
"$prefix/bin/zarndvdripper-cli" scan "$discs/pal.iso" | grep -q "Title 2"
# The desktop program starts and keeps running until it is told to end.
rc=0
QT_QPA_PLATFORM=offscreen timeout -s TERM 3 "$prefix/bin/zarndvdripper" >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 124 ] || { echo "the installed program ended with $rc" >&2; exit 1; }
[ -d "$XDG_CONFIG_HOME/zarndvdripper" ] || { echo "no settings folder in $XDG_CONFIG_HOME" >&2; exit 1; }
echo "installed and started from $prefix"
