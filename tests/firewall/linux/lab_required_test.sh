#!/usr/bin/env bash
# A lab test that cannot run (here: run by an unprivileged user, who gets no namespace of its
# own) skips when run by hand and fails under PORTWRIGHT_LAB_REQUIRED=1, which scripts/test
# sets; the same for the lab shell tests' lab_begin.
# usage: lab_required_test.sh FIREWALL_LINUX_LAB_TESTS
set -uo pipefail
lab_tests=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/lab.sh"

work=$(mktemp -d /tmp/portwright-labreq.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$lab_tests" "$work/lab_tests"
cp "$here/../../support/lab.sh" "$work/lab.sh"
chmod 755 "$work" "$work/lab_tests"
chmod 644 "$work/lab.sh"

# unprivileged REQUIRED COMMAND...: runs the command as nobody (or as the user running this
# test, when that is not root) with PORTWRIGHT_LAB_REQUIRED set to REQUIRED; its exit status
# in $status, its output in $out.
unprivileged() {
  local required=$1
  shift
  local as_user=()
  [[ $(id -u) -eq 0 ]] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  out=$(cd "$work" && "${as_user[@]}" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work" \
    PORTWRIGHT_LAB_REQUIRED="$required" "$@" 2>&1)
  status=$?
}

filter=--gtest_filter=FirewallLab.BootRestoreFileReproducesTheTable
unprivileged "" "$work/lab_tests" "$filter"
check "by hand, a lab test that cannot run skips" equals "$status" 0
check "by hand, it says it skipped" contains "$out" "[  SKIPPED ]"
unprivileged 1 "$work/lab_tests" "$filter"
check "under scripts/test, a lab test that cannot run fails" test "$status" -ne 0
check "under scripts/test, it says why" contains "$out" "lab tests may not skip"

begin='source ./lab.sh; lab_begin labreq; echo "the lab came up"'
unprivileged "" bash -c "$begin"
check "by hand, a lab shell test that cannot run skips (77)" equals "$status" 77
unprivileged 1 bash -c "$begin"
check "under scripts/test, a lab shell test that cannot run fails" equals "$status" 1
check "under scripts/test, the shell test says why" contains "$out" "lab tests may not skip"

lab_summary
