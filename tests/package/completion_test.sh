#!/usr/bin/env bash
# Completes command lines of zarndvdripper-cli through its bash completion, as
# bash does at a Tab, and checks what is offered.
# Usage: completion_test.sh COMPLETION_FILE BIN_DIR WORK_DIR
set -uo pipefail
completion=$1
export PATH=$2:$PATH
work=$3
rm -rf "$work"
mkdir -p "$work/discs/pal/VIDEO_TS" "$work/out"
touch "$work/discs/pal.iso" "$work/discs/logo.bmp" "$work/discs/notes.txt"

source /usr/share/bash-completion/bash_completion
source "$completion"

# What a Tab at the end of the line offers, one word a line, sorted.
offers() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zarndvdripper_cli zarndvdripper-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

failures=0
# line | a word that must be offered | a word that must not be offered ("" for none)
while IFS='|' read -r line want refuse; do
  got=$(offers "$line")
  if ! grep -qxF -- "$want" <<<"$got"; then
    echo "'$line': '$want' not offered; got: $(tr '\n' ' ' <<<"$got")" >&2
    failures=$((failures + 1))
  fi
  if [ -n "$refuse" ] && grep -qxF -- "$refuse" <<<"$got"; then
    echo "'$line': '$refuse' offered; got: $(tr '\n' ' ' <<<"$got")" >&2
    failures=$((failures + 1))
  fi
done <<EOF_CASES
zarndvdripper-cli co|convert|formats
zarndvdripper-cli |scan|--format
zarndvdripper-cli scan --j|--json|--format
zarndvdripper-cli scan $work/discs/p|$work/discs/pal.iso|
zarndvdripper-cli convert $work/discs/pal.iso --fo|--format|--json
zarndvdripper-cli convert $work/discs/pal.iso --format 260|2602|2801
zarndvdripper-cli convert $work/discs/pal.iso --format 2|2801|101
zarndvdripper-cli convert $work/discs/pal.iso --audio-codec |opus|auto
zarndvdripper-cli convert $work/discs/pal.iso --crop a|auto|
zarndvdripper-cli convert $work/discs/p|$work/discs/pal.iso|
zarndvdripper-cli convert $work/discs/pal.iso --output-dir $work/|$work/out|$work/discs/pal.iso
zarndvdripper-cli convert $work/discs/pal.iso --image-watermark $work/discs/|$work/discs/logo.bmp|$work/discs/notes.txt
zarndvdripper-cli convert $work/discs/pal.iso --json --ti|--title|--trim-start
EOF_CASES
[ "$failures" -eq 0 ] || exit 1
echo "completion offers what each line expects"
