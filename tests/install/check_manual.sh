#!/usr/bin/env bash
# check_manual.sh PAGE...
#
# The manual pages as a reader gets them: each PAGE renders with `man -l` at
# 80 columns without a single warning (an unknown request, a line that cannot
# be broken or adjusted). Their content is tested elsewhere
# (test_manual_checks.cpp: util_combine(1)'s check table).
set -euo pipefail
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
  if [ -n "$warnings" ]; then
    echo "$page renders with warnings:"
    echo "$warnings"
    status=1
  fi
done

[ $status -eq 0 ] && echo "$# pages render cleanly"
exit $status
