#!/usr/bin/env bash
# The desktop entry and the AppStream file pass their validators, and the
# AppStream file names this version's release.
# Usage: desktop_files_test.sh DESKTOP_FILE METAINFO_FILE VERSION DATE
set -euo pipefail
desktop-file-validate "$1"
# --no-net: the screenshot's address is not fetched; the tests download nothing.
appstreamcli validate --no-net "$2"
grep -q "<release version=\"$3\" date=\"$4\"" "$2" || { echo "no release $3 of $4 in $2" >&2; exit 1; }
# The entry the AppStream file launches is the one installed.
grep -q "<launchable type=\"desktop-id\">$(basename "$1")</launchable>" "$2"
