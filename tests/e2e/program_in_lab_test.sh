#!/usr/bin/env bash
# Runs the built portwright as its users do, on the lab's LAN host: CONFIG, QUERY, CONFIG again,
# CLEAR, and CONFIG with the gateway gone; checks exit statuses, the gateway's mappings (upnpc
# as witness), the LAN host's firewall table, the status file and real traffic.
# usage: program_in_lab_test.sh PORTWRIGHT PORTWRIGHT_CLI
set -uo pipefail
portwright=$1 portwright_cli=$2
source "$(dirname "$0")/../support/lab.sh"
lab_begin e2e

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

run() { lab_on_lan "$work/varlib" "$folder/portwright" "$@" >/dev/null 2>&1; echo $?; }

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

lab_summary
