#!/usr/bin/env bash
# check_manual.sh README PAGE...
#
# The manual pages as a reader gets them:
#  1. Each PAGE renders with `man -l` at 80 columns without a single warning
#     (an unknown request, a line that cannot be broken or adjusted).
#  2. The check table of util_combine(1) is the README's, row for row: line
#     number, expression text and what the check refuses. (The README's table
#     is itself tested against the tool's own.)
set -euo pipefail
readme=$1
shift
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
  if [ -n "$warnings" ]; then
    echo "$page renders with warnings:"
    echo "$warnings"
    status=1
  fi
done

page=
for p in "$@"; do case "$p" in *util_combine.1) page=$p ;; esac; done
[ -n "$page" ] || exit $status

# README rows: | 60 | `expression` | refuses |, with \| for a | in the text.
readme_rows=$(grep -E '^\| [0-9]+ \| `' "$readme" | sed -E 's/\\\|/\x01/g' |
  awk -F'|' '{ e = $3; r = $4
               gsub(/^ `|` $/, "", e); gsub(/^ | $/, "", r); gsub(/`/, "", r)
               gsub(/\x01/, "|", e); gsub(/\x01/, "|", r)
               print $2 + 0 "\t" e "\t" r }')
# Page rows, in CHECKS: .TP / .B N / \fBexpression\fR / .br / refuses.
page_rows=$(awk '
  /^\.SH / { in_checks = ($2 == "CHECKS") }
  !in_checks { next }
  /^\.B [0-9]+$/ { number = $2; state = 1; next }
  state == 1 { expression = $0; state = 2; next }
  state == 2 && /^\.br$/ { state = 3; next }
  state == 3 { print number "\t" expression "\t" $0; state = 0 }
' "$page" | sed -E 's/\\f[BIRP]//g; s/\\://g; s/\\\(aq/'"'"'/g; s/\\\(ti/~/g; s/\\-/-/g; s/\\e/\\/g; s/\\&//g')

if [ -z "$readme_rows" ] || [ "$readme_rows" != "$page_rows" ]; then
  echo "the check table of $page differs from the README's:"
  diff <(echo "$readme_rows") <(echo "$page_rows") || true
  status=1
fi
[ $status -eq 0 ] && echo "$# pages render cleanly; $(echo "$page_rows" | wc -l) checks match"
exit $status
