#!/usr/bin/env bash
# Runs the manual's GNU parallel example as it stands: every title of a folder
# of disc images (here the test discs pal.iso, three titles, and ntsc.iso, one),
# two conversions at a time, then checks every output.
# Usage: parallel_example_test.sh MANUAL BIN_DIR TEST_DVD_DIR WORK_DIR
set -euo pipefail
manual=$1
export PATH=$2:$PATH
dvd=$3
work=$4
rm -rf "$work"
mkdir -p "$work/discs" "$work/home"
ln -s "$dvd/pal.iso" "$work/discs/pal.iso"
ln -s "$dvd/ntsc.iso" "$work/discs/ntsc.iso"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config

# The example is the <pre id="batch-parallel"> block of the manual, its HTML
# entities undone; only its two folders are pointed at the scratch ones.
sed -n '/<pre id="batch-parallel">/,/<\/pre>/p' "$manual" |
  sed -e 's/<[^>]*>//g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e 's/&amp;/\&/g' |
  sed -e "s|^DISCS=.*|DISCS=$work/discs|" -e "s|^OUT=.*|OUT=$work/videos|" >"$work/example.sh"
grep -q '^DISCS=' "$work/example.sh" && grep -q '^OUT=' "$work/example.sh" && grep -q parallel "$work/example.sh" ||
  { echo "no GNU parallel example with DISCS= and OUT= in $manual" >&2; exit 1; }
(cd "$work" && bash -euo pipefail example.sh) || { echo "the example failed" >&2; exit 1; }

failures=0
for job in pal_t1 pal_t2 pal_t3 ntsc_t1; do
  outputs=("$work/videos/$job"/*)
  if [ "${#outputs[@]}" -ne 1 ] || [ ! -f "${outputs[0]}" ]; then
    echo "$job: not one output: ${outputs[*]}" >&2
    failures=$((failures + 1))
    continue
  fi
  # Each output plays: the program itself reads it back and finds a picture.
  if ! zarndvdripper-cli scan "${outputs[0]}" --json | grep -q '"video": {'; then
    echo "$job: ${outputs[0]} has no picture" >&2
    failures=$((failures + 1))
  fi
  # The job's progress lines end with the finished task and the end of the run.
  if ! grep -q '"finished": true' "$work/videos/$job.json" || [ "$(tail -n 1 "$work/videos/$job.json")" != '{"event": "done"}' ]; then
    echo "$job: the JSON lines do not end with a finished task" >&2
    failures=$((failures + 1))
  fi
done
# Four jobs in GNU parallel's log, every one with exit status 0.
jobs=$(awk -F'\t' 'NR > 1 && $7 == 0' "$work/videos/jobs.log" | wc -l)
[ "$jobs" -eq 4 ] || { echo "jobs.log holds $jobs jobs that ended with 0, not 4" >&2; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "four titles of two discs converted, two at a time"
