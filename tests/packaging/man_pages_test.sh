#!/usr/bin/env bash
# Each man page renders with man's warnings on and says nothing on standard error, and has the
# sections a reader looks for.
set -uo pipefail
fail=0
for page in "$@"; do
  [[ -s $page ]] || { echo "FAIL: $page was not made" >&2; fail=1; continue; }
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [[ -n $warnings ]]; then
    echo "FAIL: $page: $warnings" >&2
    fail=1
  fi
  text=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || { echo "FAIL: $page has no $section" >&2; fail=1; }
  done
  # No markup left over from the source.
  if grep -nE '@[A-Z_]+@|\*\*' <<<"$text"; then
    echo "FAIL: $page shows source markup" >&2
    fail=1
  fi
done
((fail == 0)) && echo "man pages: $# rendered clean"
exit $fail
