#!/usr/bin/env bash
# portwright-cli --version, --help and help COMMAND: standard output, status 0; a wrong word:
# the usage on standard error, status 2.
set -uo pipefail
cli=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT

out=$("$cli" --version 2>"$dir/err"); rc=$?
[[ $rc == 0 && $out == "portwright-cli $version" && ! -s $dir/err ]] ||
  fail "--version: rc $rc, \"$out\""
for args in "--help" "help" "-h"; do
  out=$("$cli" $args 2>"$dir/err"); rc=$?
  [[ $rc == 0 && $out == usage:* && $out == *"Version $version."* && ! -s $dir/err ]] ||
    fail "$args: rc $rc"
done
for args in "help keep" "keep --help" "plan config --help"; do
  out=$("$cli" $args 2>"$dir/err"); rc=$?
  [[ $rc == 0 && $out == *"exit status:"* && ! -s $dir/err ]] || fail "$args: rc $rc"
done
out=$("$cli" frobnicate 2>"$dir/err"); rc=$?
[[ $rc == 2 && -z $out ]] && grep -q '^usage:' "$dir/err" || fail "a wrong word: rc $rc"
out=$("$cli" help frobnicate 2>"$dir/err"); rc=$?
[[ $rc == 2 && -z $out ]] && grep -q 'unknown command "frobnicate"' "$dir/err" ||
  fail "help of a wrong word: rc $rc"
echo "help and version: ok"
