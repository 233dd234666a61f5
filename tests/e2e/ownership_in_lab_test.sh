#!/usr/bin/env bash
# What is not Portwright's stays untouched on a real gateway (miniupnpd, the IPv6 lab, secure
# mode). After a restart another program on this host opens its pinholes and gets IDs 1 to 4,
# ours among them: keep opens ours again under new IDs and leaves theirs alone, and
# clear-pinholes deletes only ours. The host that gets this host's former address maps our
# external port to its own port 22: after this host moved, keep leaves that mapping alone.
# usage: ownership_in_lab_test.sh PORTWRIGHT_CLI
set -uo pipefail
portwright_cli=$1
source "$(dirname "$0")/../support/lab.sh"
lab_begin owner --ipv6

cp "$portwright_cli" "$folder/"
cat >"$folder/IPPortConfig.xml" <<'XML'
<Quorvel>
  <InternetGatewayDeviceNAT>
    <Line><Name>Web</Name><ExternalPort>8080</ExternalPort><Protocol>TCP</Protocol>
      <InternalPort>8080</InternalPort></Line>
    <Line><Name>Chat</Name><ExternalPort>5353</ExternalPort><Protocol>udp</Protocol>
      <InternalPort>5353</InternalPort></Line>
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
echo '<Quorvel><Owner>kept</Owner></Quorvel>' >"$folder/Kessamund.xml"

cli() { lab_on_lan "$work/varlib" "$folder/portwright-cli" --folder "$folder" "$@"; }
# run ARGS...: the command's exit status, standard output and error in $status, $out, $err.
run() {
  cli "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}
rules() { ip netns exec "$LAB_GW_NS" nft list chain inet filter miniupnpd | grep '@nh,192,128 '; }
rule_count() { rules | grep -c . || true; }
recorded() { grep -c "<Pinhole " "$work/varlib/portwright/gateway.xml" 2>/dev/null || true; }
# Another program on this host opens a pinhole for PORT/TCP, over IPv6 from this host's address,
# as the gateway wants; prints the ID the gateway gave it.
other_program_opens() {
  on_lan upnpc -6 -u "http://[$LAB_GW_LAN_IP6]:$LAB_GW_HTTP_PORT/rootDesc.xml" \
    -A empty 0 "$LAB_LAN_IP6" "$1" 6 3600 2>/dev/null | grep -oE 'Pinhole ID = [0-9]+' | grep -oE '[0-9]+$'
}

run config-pinholes
check "config-pinholes exits 0" equals "$status" 0
check "the gateway holds our two pinholes" equals "$(rule_count)" 2

# The gateway restarts as after a power cut: its pinholes are gone, and it hands out IDs from 1
# again, to the other program's pinholes.
bash "$root/scripts/lab" gw-stop "$lab"
for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
  ip netns exec "$LAB_GW_NS" nft flush chain inet filter "$chain"
done
bash "$root/scripts/lab" gw-start "$lab" || exit 1
ids=
for port in 9001 9002 9003 9004; do ids+="$(other_program_opens "$port") "; done
check "the other program's pinholes got IDs 1 to 4" equals "$ids" "1 2 3 4 "
check "the gateway holds the other program's four" equals "$(rule_count)" 4
theirs=$(rules)

run keep
check "keep exits 0" equals "$status" 0
check "keep opens our TCP pinhole again under a new ID" contains "$out" \
  "pinhole TCP 8080 -> [$LAB_LAN_IP6]:8080 added again (the gateway had lost it), ID 5"
check "and our UDP one" contains "$out" \
  "pinhole UDP 5353 -> [$LAB_LAN_IP6]:5353 added again (the gateway had lost it), ID 6"
check "keep reports nothing missing" equals "$err" ""
check "the gateway holds theirs and ours" equals "$(rule_count)" 6

run clear-pinholes
check "clear-pinholes exits 0" equals "$status" 0
check "clear-pinholes deleted ours only" equals "$(rules)" "$theirs"
check "the record holds no pinhole" equals "$(recorded)" 0

# Our mapping, and then the host that gets this host's address next maps our external port to
# its own port 22 (asked from that address, as secure mode wants, before this host leaves it).
run config-gateway
check "config-gateway exits 0" equals "$status" 0
check "the gateway maps 8080 to us" contains "$(mappings)" "TCP 8080->$LAB_LAN_IP:8080"
on_lan upnpc -u "http://$LAB_GW_LAN_IP:$LAB_GW_HTTP_PORT/rootDesc.xml" \
  -a "$LAB_LAN_IP" 22 8080 TCP >/dev/null 2>&1
check "the other host's mapping replaced ours" contains "$(mappings)" "TCP 8080->$LAB_LAN_IP:22"
new_ip=192.168.77.3
on_lan ip -4 addr flush dev lan0
on_lan ip addr add "$new_ip/24" dev lan0
on_lan ip route replace default via "$LAB_GW_LAN_IP"
run keep
check "keep with the other host's mapping exits 1" equals "$status" 1
check "keep names the other host's mapping and leaves it" contains "$err" \
  "8080/TCP is held by $LAB_LAN_IP:22"
check "the other host keeps its mapping" contains "$(mappings)" "TCP 8080->$LAB_LAN_IP:22"
check "keep did not map 8080 to this host" eval '[[ $(mappings) != *"8080->$new_ip"* ]]'

lab_summary
