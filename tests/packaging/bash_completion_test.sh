#!/usr/bin/env bash
# The completion of portwright-cli, asked as bash asks it: commands, the commands plan takes,
# each command's options, folders (and only folders, blanks included) after --folder.
set -uo pipefail
source "$1"
fail=0
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
mkdir -p "$work/conf dir" "$work/config" && touch "$work/configfile"

complete_line() {  # the words of a command line; the last is the one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _portwright_cli portwright-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # expected, then the words
  local expected=$1
  shift
  local got
  got=$(complete_line "$@")
  if [[ $got != "$expected" ]]; then
    echo "FAIL: portwright-cli ${*:2}: got \"$got\", expected \"$expected\"" >&2
    fail=1
  fi
}

expect "clear clear-firewall clear-gateway clear-pinholes" portwright-cli cle
expect "config config-firewall config-gateway config-pinholes" portwright-cli --verbose conf
expect "check" portwright-cli --folder /tmp ch
expect "config config-firewall config-gateway config-pinholes" portwright-cli plan conf
expect "" portwright-cli plan quer
expect "keep" portwright-cli help ke
expect "" portwright-cli query ""
expect "--folder --gateway --gateway-interval --help --verbose --version --watch" portwright-cli keep --
expect "--lease" portwright-cli config-pinholes --l
expect "pcp" portwright-cli --gateway p
expect "--config" portwright-cli plan --con
expect "$work/configfile" portwright-cli plan --config "$work/configf"
expect "--verbose --version" portwright-cli --ver
expect "" portwright-cli keep --watch --gateway-interval ""
expect "$work/conf dir $work/config" portwright-cli --folder "$work/con"
expect "$work/conf dir" portwright-cli query --folder "$work/conf "
((fail == 0)) && echo "bash completion: ok"
exit $fail
