# What every lab shell test shares: a lab of its own that goes away however the test ends, the
# check counters and summary, and helpers that look at the LAN host and the gateway.
#
# Usage, in a test run with `set -uo pipefail`:
#   source "$(dirname "$0")/../support/lab.sh"
#   lab_begin NAME [LAB UP OPTIONS...]  # lab_unavailable unless root; sets $root, $lab, $work
#                                       # and $folder (an empty $work/app), brings the lab up,
#                                       # sources scripts/lab-host.sh
#   check "what is expected" COMMAND...
#   lab_summary                         # last line: prints the counts, fails if any check did
# A test that starts something the lab's removal must not outlive defines lab_before_down; it
# runs first when the test ends.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
passed=0 failed=0

lab_cleanup() {
  declare -F lab_before_down >/dev/null && lab_before_down
  bash "$root/scripts/lab" down "$lab" >/dev/null 2>&1
  rm -rf "$work"
}

# lab_unavailable WHY: the test cannot run here. It skips (exit 77), but under scripts/test
# (PORTWRIGHT_LAB_REQUIRED=1, and so CI) a lab test that cannot run fails.
lab_unavailable() {
  if [[ -n ${PORTWRIGHT_LAB_REQUIRED:-} && ${PORTWRIGHT_LAB_REQUIRED} != 0 ]]; then
    echo "FAILED: $1 (PORTWRIGHT_LAB_REQUIRED is set: lab tests may not skip)"
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}

lab_begin() {
  local name=$1
  shift
  [[ $(id -u) -eq 0 ]] || lab_unavailable "needs root for network namespaces"
  lab=$name$$
  work=$(mktemp -d "/tmp/portwright-$name.XXXXXX")
  trap lab_cleanup EXIT
  eval "$(bash "$root/scripts/lab" up "$lab" "$@")" || exit 1
  source "$root/scripts/lab-host.sh"
  folder=$work/app
  mkdir -p "$folder"
}

check() {  # check DESCRIPTION COMMAND...
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $description"
  fi
}

lab_summary() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

equals() { [[ $1 == "$2" ]] || { printf '  expected:\n%s\n  got:\n%s\n' "$2" "$1"; return 1; }; }
contains() { [[ $1 == *"$2"* ]] || { printf '  expected to find: %s\n  in:\n%s\n' "$2" "$1"; return 1; }; }

now_ms() { local t=${EPOCHREALTIME/./}; echo $((10#$t / 1000)); }
# within MILLISECONDS COMMAND...: the command succeeds before the deadline (tried every
# 0.1 s); $took is how long it took, in milliseconds.
within() {
  local start deadline
  start=$(now_ms)
  deadline=$((start + $1))
  shift
  until "$@"; do
    (($(now_ms) < deadline)) || { took=$(($(now_ms) - start)); return 1; }
    sleep 0.1
  done
  took=$(($(now_ms) - start))
}

on_lan() { ip netns exec "$LAB_LAN_NS" "$@"; }
# The gateway's mappings as upnpc on the LAN host lists them: "TCP 8080->192.168.77.2:8080 ...".
mappings() {
  on_lan upnpc -l 2>/dev/null | grep -oE '(TCP|UDP) +[0-9]+->[0-9.]+:[0-9]+' | tr -s ' ' | sort |
    tr '\n' ' '
}
table() { on_lan nft list table inet portwright 2>/dev/null; }
# Not a pipe into grep -q: with pipefail an early exit of grep would fail the check.
has_rule() { grep -qE "$1" <<<"$(table)"; }
# set_has SET PORT: the port is an element of the table's named port set (no table: it is not).
set_has() {
  on_lan nft -j list table inet portwright 2>/dev/null | /usr/bin/python3 -c '
import json, sys
name, port = sys.argv[1], int(sys.argv[2])
text = sys.stdin.read()
for item in json.loads(text)["nftables"] if text.strip() else []:
    s = item.get("set")
    if s and s["name"] == name:
        sys.exit(0 if port in s.get("elem", []) else 1)
sys.exit(1)' "$1" "$2"
}
# status_value PATH: the text of the status file's element at PATH ("" when there is none).
status_value() {
  /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as t
e = t.parse(sys.argv[1]).getroot().find(sys.argv[2])
print("" if e is None else (e.text or ""))' "$folder/Kessamund.xml" "$1"
}
reachable() { lab_probe "$@" >/dev/null; }
unreachable() { ! lab_probe "$@" >/dev/null; }
