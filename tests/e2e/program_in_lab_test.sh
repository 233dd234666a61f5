#!/usr/bin/env bash
# Runs the built portwright as its users do, on the lab's LAN host: CONFIG, QUERY, CONFIG again,
# CLEAR, and CONFIG with the gateway gone; checks exit statuses, the gateway's mappings (upnpc
# as witness), the LAN host's firewall table, the status file and real traffic.
# usage: program_in_lab_test.sh PORTWRIGHT PORTWRIGHT_CLI
set -uo pipefail
portwright=$1 portwright_cli=$2
root=$(cd "$(dirname "$0")/../.." && pwd)

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: needs root for network namespaces"
  exit 77
fi

lab=e2e$$
work=$(mktemp -d /tmp/portwright-e2e.XXXXXX)
cleanup() {
  bash "$root/scripts/lab" down "$lab" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(bash "$root/scripts/lab" up "$lab")" || exit 1
source "$root/scripts/lab-host.sh"

folder=$work/app
mkdir -p "$folder"
cp "$portwright" "$portwright_cli" "$folder/"
cp "$(readlink -f /usr/bin/python3)" "$folder/service"
cat >"$folder/IPPortConfig.xml" <<'XML'
<Quorvel>
  <FwAuthorizedApplication>
    <Line><Name>Service "one"; {x}</Name><ProcessImageFileName>%Target%/service</ProcessImageFileName>
      <Scope>All</Scope></Line>
  </FwAuthorizedApplication>
  <FwOpenPort>
    <Line><Name>Web</Name><Port>8080</Port><Protocol>TCP</Protocol><Scope>all</Scope></Line>
    <Line><Name>Chat</Name><Port>5353</Port><Protocol>udp</Protocol><Scope>subnet</Scope></Line>
  </FwOpenPort>
  <InternetGatewayDeviceNAT>
    <Line><Name>Web &amp; "more"</Name><ExternalPort>8080</ExternalPort><Protocol>TCP</Protocol>
      <InternalClient>10.9.9.9</InternalClient><InternalPort>8080</InternalPort></Line>
    <Line><Name>Chat</Name><ExternalPort>5353</ExternalPort><Protocol>UDP</Protocol>
      <InternalPort>5353</InternalPort></Line>
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
cat >"$folder/Kessamund.xml" <<'XML'
<Quorvel><Owner>kept</Owner><Network><Note>also kept</Note></Network></Quorvel>
XML

passed=0 failed=0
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
equals() { [[ $1 == "$2" ]] || { echo "  expected '$2', got '$1'"; return 1; }; }
run() { lab_on_lan "$work/varlib" "$folder/portwright" "$@" >/dev/null 2>&1; echo $?; }
status_value() {
  /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as t
e = t.parse(sys.argv[1]).getroot().find(sys.argv[2])
print("" if e is None else (e.text or ""))' "$folder/Kessamund.xml" "$1"
}
mappings() {
  ip netns exec "$LAB_LAN_NS" upnpc -l 2>/dev/null | grep -oE '(TCP|UDP) +[0-9]+->[0-9.]+:[0-9]+' \
    | tr -s ' ' | sort | tr '\n' ' '
}
table() { ip netns exec "$LAB_LAN_NS" nft list table inet portwright 2>/dev/null; }
# Not a pipe into grep -q: with pipefail an early exit of grep would fail the check.
has_rule() { grep -qE "$1" <<<"$(table)"; }
# set_has SET PORT: the port is an element of the table's named port set.
set_has() {
  ip netns exec "$LAB_LAN_NS" nft -j list table inet portwright 2>/dev/null | /usr/bin/python3 -c '
import json, sys
name, port = sys.argv[1], int(sys.argv[2])
for item in json.load(sys.stdin)["nftables"]:
    s = item.get("set")
    if s and s["name"] == name:
        sys.exit(0 if port in s.get("elem", []) else 1)
sys.exit(1)' "$1" "$2"
}
reachable() { lab_probe "$@" >/dev/null; }
unreachable() { ! lab_probe "$@" >/dev/null; }

lab_listen "$LAB_LAN_NS" 8080 web || exit 1
lab_listen "$LAB_LAN_NS" 9000 service "$folder/service" || exit 1
lab_listen "$LAB_LAN_NS" 9001 other || exit 1
expected_mappings="TCP 8080->$LAB_LAN_IP:8080 UDP 5353->$LAB_LAN_IP:5353 "

# CONFIG opens everything the file lists.
check "CONFIG exits 0" equals "$(run CONFIG)" 0
check "CONFIG maps both lines to the LAN host" equals "$(mappings)" "$expected_mappings"
check "CONFIG opens TCP 8080 for everyone" set_has open_ports_tcp_any 8080
check "the open TCP ports are accepted from anywhere" has_rule 'tcp dport @open_ports_tcp_any accept'
check "CONFIG opens UDP 5353 for the subnet only" set_has open_ports_udp_local 5353
check "the subnet's UDP ports are accepted from the subnet only" \
  has_rule 'ip saddr 192.168.77.0/24 udp dport @open_ports_udp_local accept'
check "CONFIG keeps names out of the ruleset" eval '! has_rule Service'
check "status FireWallConfig" equals "$(status_value Network/FireWallConfig)" Y
check "status IGDConfig" equals "$(status_value Network/IGDConfig)" Y
check "status ExternalIP" equals "$(status_value Network/ExternalIP)" "$LAB_GW_EXT_IP"
check "status LocalIP" equals "$(status_value Network/LocalIP)" "$LAB_LAN_IP"
check "status keeps other content" equals "$(status_value Owner)/$(status_value Network/Note)" "kept/also kept"
check "internet host reaches the LAN web port through the mapping" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "gateway reaches the authorized service" reachable "$LAB_GW_NS" "$LAB_LAN_IP" 9000
check "gateway does not reach an unlisted port" unreachable "$LAB_GW_NS" "$LAB_LAN_IP" 9001

# QUERY changes nothing.
before=$(table; mappings; cat "$folder/Kessamund.xml")
check "QUERY exits 0" equals "$(run QUERY)" 0
check "QUERY changes nothing" equals "$(table; mappings; cat "$folder/Kessamund.xml")" "$before"
query=$(lab_on_lan "$work/varlib" "$folder/portwright-cli" query 2>/dev/null)
check "the CLI lists the mapping's description intact" grep -q 'Web &amp; "more"' <<<"$query"
check "the CLI lists the program's name intact" grep -q 'Service "one"; {x}' <<<"$query"

# CONFIG twice ends in the same state as once.
check "second CONFIG exits 0" equals "$(run CONFIG)" 0
check "second CONFIG leaves the same state" equals "$(table; mappings; cat "$folder/Kessamund.xml")" "$before"

# CLEAR removes what the file lists, and nothing else.
check "CLEAR exits 0" equals "$(run CLEAR)" 0
check "CLEAR removes the mappings" equals "$(mappings)" ""
check "CLEAR closes TCP 8080" eval '! set_has open_ports_tcp_any 8080'
check "CLEAR keeps the firewall on" has_rule 'policy drop'
check "CLEAR leaves the status file alone" equals "$(status_value Network/IGDConfig)" Y
check "internet host no longer reaches the LAN web port" unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "gateway no longer reaches the service" unreachable "$LAB_GW_NS" "$LAB_LAN_IP" 9000

# CONFIG without a gateway: the firewall part is done, and the run reports the error.
bash "$root/scripts/lab" gw-stop "$lab"
check "CONFIG without a gateway exits 1" equals "$(run CONFIG)" 1
check "CONFIG without a gateway still opens the firewall" set_has open_ports_tcp_any 8080

echo "$passed passed, $failed failed"
((failed == 0))
