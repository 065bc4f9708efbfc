#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that the installed
# programs find their plug-in and format file, and that the desktop file is valid.
# Usage: install_test.sh BUILD_DIR PREFIX TEST_DVD_DIR
set -euo pipefail
build=$1
prefix=$2
discs=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/zarndvdripper bin/zarndvdripper-cli bin/LibAV/libdvddec.so bin/LibAV/dvdifocheck \
         share/zarndvdripper/zarndvdformat.ini share/zarndvdripper/skin/lvBack.bmp share/zarndvdripper/skin/zarndvdrippercover.jpg share/zarndvdripper/manual/index.html \
         share/applications/zarndvdripper.desktop share/icons/hicolor/scalable/apps/zarndvdripper.svg; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
desktop-file-validate "$prefix/share/applications/zarndvdripper.desktop"
# The format file comes from share/ (none lies beside the installed programs).
[ ! -e "$prefix/bin/zarndvdformat.ini" ]
"$prefix/bin/zarndvdripper-cli" formats | grep -q "^2602"
"$prefix/bin/zarndvdripper-cli" scan "$discs/pal.iso" | grep -q "Title 2"
# The desktop program starts and keeps running until it is told to end.
rc=0
QT_QPA_PLATFORM=offscreen timeout -s TERM 3 "$prefix/bin/zarndvdripper" >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 124 ] || { echo "the installed program ended with $rc" >&2; exit 1; }
echo "installed and started from $prefix"
