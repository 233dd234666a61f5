#!/usr/bin/env bash
# portwright-cli keep on the lab's LAN host after CONFIG: a gateway that restarted with its
# rules gone gets every mapping back (real traffic through each), a deleted firewall table is
# restored, a second pass changes nothing, a mapping of ours that another host took is reported
# and left alone; keep --watch lets an authorized program started later in within a second or
# two and shuts it out again once it stops. After the LAN host's address changed, keep moves
# Portwright's own mappings to the new address; after CONFIG then CLEAR, keep adds nothing back.
# usage: keep_in_lab_test.sh PORTWRIGHT_CLI
set -uo pipefail
portwright_cli=$1
source "$(dirname "$0")/../support/lab.sh"
watch_pid=
lab_before_down() { [[ -n $watch_pid ]] && kill -KILL "$watch_pid" 2>/dev/null; }
lab_begin keep

cp "$portwright_cli" "$folder/"
cp "$(readlink -f /usr/bin/python3)" "$folder/service"
config() {  # config [EXTRA_MAPPING_LINE]
  cat >"$folder/IPPortConfig.xml" <<XML
<Quorvel>
  <FwAuthorizedApplication>
    <Line><Name>Service</Name><ProcessImageFileName>%Target%/service</ProcessImageFileName>
      <Scope>All</Scope></Line>
  </FwAuthorizedApplication>
  <FwOpenPort>
    <Line><Name>Web</Name><Port>8080</Port><Protocol>TCP</Protocol><Scope>all</Scope></Line>
    <Line><Name>Chat</Name><Port>5353</Port><Protocol>udp</Protocol><Scope>subnet</Scope></Line>
  </FwOpenPort>
  <InternetGatewayDeviceNAT>
    <Line><Name>Web</Name><ExternalPort>8080</ExternalPort><Protocol>TCP</Protocol>
      <InternalPort>8080</InternalPort></Line>
    <Line><Name>Web 2</Name><ExternalPort>8090</ExternalPort><Protocol>tcp</Protocol>
      <InternalPort>8080</InternalPort></Line>
    <Line><Name>Chat</Name><ExternalPort>5353</ExternalPort><Protocol>UDP</Protocol>
      <InternalPort>5353</InternalPort></Line>
    ${1:-}
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
}
config
cat >"$folder/Kessamund.xml" <<'XML'
<Quorvel><Owner>kept</Owner></Quorvel>
XML

cli() { lab_on_lan "$work/varlib" "$folder/portwright-cli" --folder "$folder" "$@"; }
# keep_run: one keep pass; its exit status, standard output and error in $status, $out, $err.
keep_run() {
  cli keep >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}
# The file's modification time and content, and the listings, for "nothing changed".
state_now() {
  local file
  for file in "$folder/Kessamund.xml" "$work/varlib/portwright/firewall.xml" \
    "$work/varlib/portwright/ruleset.nft"; do
    stat -c '%n %Y.%y' "$file" 2>&1
    sha256sum "$file" 2>&1
  done
  # The remaining lease of a mapping made with a finite lease counts down: left out.
  on_lan upnpc -l 2>/dev/null | grep -E '^ *[0-9]+ (TCP|UDP)' | sed -E 's/ [0-9]+$//'
  table
}

lab_listen "$LAB_LAN_NS" 8080 web || exit 1
lab_listen "$LAB_LAN_NS" 9001 other || exit 1
expected_mappings="TCP 8080->$LAB_LAN_IP:8080 TCP 8090->$LAB_LAN_IP:8080 UDP 5353->$LAB_LAN_IP:5353 "

cli config >/dev/null 2>&1
check "CONFIG exits 0" equals "$?" 0
check "CONFIG maps every line" equals "$(mappings)" "$expected_mappings"
check "CONFIG records the external address" grep -q "<ExternalIP>$LAB_GW_EXT_IP</ExternalIP>" "$folder/Kessamund.xml"

# The gateway restarts as after a power cut: the daemon and its rules are gone.
bash "$root/scripts/lab" gw-stop "$lab"
for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
  ip netns exec "$LAB_GW_NS" nft flush chain inet filter "$chain"
done
bash "$root/scripts/lab" gw-start "$lab" || exit 1
check "the restarted gateway lists no mapping" equals "$(mappings)" ""
check "nothing reaches the LAN web port from the internet" unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080

keep_run
check "keep after the gateway's restart exits 0" equals "$status" 0
check "keep says what it restored" contains "$out" "8090/tcp -> $LAB_LAN_IP:8080 added again"
check "keep reports nothing missing" equals "$err" ""
check "keep maps every line again" equals "$(mappings)" "$expected_mappings"
check "the internet host reaches the LAN web port through 8080" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "the internet host reaches the LAN web port through 8090" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8090

# The LAN host's table is deleted: everything is open until keep puts it back.
ip netns exec "$LAB_LAN_NS" nft delete table inet portwright
check "without the table an unlisted port is open" reachable "$LAB_GW_NS" "$LAB_LAN_IP" 9001
keep_run
check "keep after the table's deletion exits 0" equals "$status" 0
check "keep says it applied the table" test -n "$out"
check "keep restores the table" set_has open_ports_tcp_any 8080
check "the listed port is reachable again" reachable "$LAB_GW_NS" "$LAB_LAN_IP" 8080
check "the unlisted port is shut again" unreachable "$LAB_GW_NS" "$LAB_LAN_IP" 9001
check "and through the gateway as well" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080

# A second pass finds everything in place and changes nothing at all.
before=$(state_now)
keep_run
check "a second keep exits 0" equals "$status" 0
check "a second keep says nothing" equals "$out$err" ""
check "a second keep changes no file, mapping or table" equals "$(state_now)" "$before"

# A mapping of ours that another host has taken over since is reported and left alone.
config '<Line><Name>Other</Name><ExternalPort>7070</ExternalPort><Protocol>TCP</Protocol><InternalPort>7070</InternalPort></Line>'
cli config-gateway >/dev/null 2>&1
check "config-gateway maps the added line" contains "$(mappings)" "TCP 7070->$LAB_LAN_IP:7070"
ip netns exec "$LAB_LAN_NS" upnpc -d 7070 TCP >/dev/null 2>&1
ip netns exec "$LAB_LAN_NS" upnpc -a 192.168.77.50 7070 7070 TCP >/dev/null 2>&1
check "the other host's mapping is there" contains "$(mappings)" "TCP 7070->192.168.77.50:7070"
keep_run
check "keep with another host's mapping exits 1" equals "$status" 1
check "keep names the other host's mapping" contains "$err" "7070/TCP is held by 192.168.77.50"
check "the other host keeps its mapping" equals "$(mappings)" "TCP 7070->192.168.77.50:7070 $expected_mappings"
config

# keep --watch: an authorized program that starts after CONFIG is let in within a second or
# two, and shut out again once it stops.
# Started as one command, not through a function, so that $! is the watch itself.
ip netns exec "$LAB_LAN_NS" unshare --mount --propagation private \
  sh -c 'mount --bind "$0" /var/lib && exec "$@"' "$work/varlib" \
  "$folder/portwright-cli" --folder "$folder" keep --watch --gateway-interval 600 \
  >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
check "the watch starts" within 10000 grep -q "watching" "$work/watch.out"
check "the service's port is closed before it starts" eval '! set_has programs_tcp_any 9000'
lab_listen "$LAB_LAN_NS" 9000 service "$folder/service" || exit 1
check "the started service is let in within 2.5 s" within 2500 set_has programs_tcp_any 9000
echo "  let in $took ms after it listened"
check "the gateway reaches the started service" reachable "$LAB_GW_NS" "$LAB_LAN_IP" 9000
for pid in $(ip netns pids "$LAB_LAN_NS"); do
  [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$folder/service" ]] && kill "$pid"
done
check "the stopped service is shut out within 2.5 s" within 2500 eval '! set_has programs_tcp_any 9000'
echo "  shut out $took ms after it stopped"
check "the listed port stays open meanwhile" set_has open_ports_tcp_any 8080
kill -TERM "$watch_pid"
wait "$watch_pid"
check "the watch ends cleanly on SIGTERM" equals "$?" 0
watch_pid=
check "the watch reported nothing missing" equals "$(cat "$work/watch.err")" ""

# The LAN host gets another address: the gateway still maps Portwright's ports to the old one,
# which the record shows to be ours, so keep moves them.
new_ip=192.168.77.3
on_lan ip addr flush dev lan0
on_lan ip addr add "$new_ip/24" dev lan0
on_lan ip route replace default via "$LAB_GW_LAN_IP"
check "the gateway still maps to the old address" contains "$(mappings)" "TCP 8080->$LAB_LAN_IP:8080"
keep_run
check "keep after the address change exits 0" equals "$status" 0
check "keep says it moved the mappings" contains "$out" "8080/TCP -> $new_ip:8080 moved from $LAB_LAN_IP"
check "keep reports nothing missing after the move" equals "$err" ""
check "keep moves every mapping of ours to the new address" equals "$(mappings)" \
  "TCP 7070->192.168.77.50:7070 TCP 8080->$new_ip:8080 TCP 8090->$new_ip:8080 UDP 5353->$new_ip:5353 "
check "the internet host reaches the LAN web port at its new address" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "the status file records the new address" equals "$(status_value Network/LocalIP)" "$new_ip"
keep_run
check "a keep after the move changes nothing" equals "$status/$out$err" "0/"

# CONFIG then CLEAR: keep adds nothing back, though the file still lists every mapping.
cli config >/dev/null 2>&1
check "CONFIG at the new address exits 0" equals "$?" 0
cli clear >/dev/null 2>&1
check "CLEAR exits 0" equals "$?" 0
cleared=$(mappings)
check "CLEAR removed our mappings" equals "$cleared" "TCP 7070->192.168.77.50:7070 "
keep_run
check "keep after CLEAR exits 0" equals "$status" 0
check "keep after CLEAR says nothing" equals "$out$err" ""
check "keep after CLEAR adds no mapping" equals "$(mappings)" "$cleared"

lab_summary
