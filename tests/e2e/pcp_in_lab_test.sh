#!/usr/bin/env bash
# PCP and NAT-PMP on the lab's LAN host behind a gateway without UPnP, whose PCP lifetimes are
# 20 to 40 s: config-gateway maps through PCP (auto) and NAT-PMP (--gateway natpmp) and the
# internet host connects through each; query-gateway lists the record and says so; keep --watch
# renews the PCP mapping past its lifetime and maps both again after the gateway restarted (its
# epoch went back, its rules gone); clear-gateway closes them; a mapping another program took
# over is forgotten, not removed. With no gateway at all, auto answers "No IGD Found!" no later
# than UPnP alone.
# usage: pcp_in_lab_test.sh PORTWRIGHT_CLI
set -uo pipefail
portwright_cli=$1
source "$(dirname "$0")/../support/lab.sh"
watch_pid=
lab_before_down() { [[ -n $watch_pid ]] && kill -KILL "$watch_pid" 2>/dev/null; }
lab_begin pcp --without-upnp

cp "$portwright_cli" "$folder/"
natpmp_folder=$work/natpmp
mkdir -p "$natpmp_folder"
mapping_file() {  # mapping_file FOLDER NAME PORT
  cat >"$1/IPPortConfig.xml" <<XML
<Quorvel>
  <InternetGatewayDeviceNAT>
    <Line><Name>$2</Name><ExternalPort>$3</ExternalPort><Protocol>TCP</Protocol>
      <InternalPort>$3</InternalPort></Line>
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
  echo '<Quorvel><Owner>pcp</Owner></Quorvel>' >"$1/Kessamund.xml"
}
mapping_file "$folder" Web 8080
mapping_file "$natpmp_folder" Old 9090

cli() { lab_on_lan "$work/varlib" "$folder/portwright-cli" "$@"; }
record() { cat "$work/varlib/portwright/gateway.xml" 2>/dev/null; }
gateway_rules() { ip netns exec "$LAB_GW_NS" nft list chain inet filter miniupnpd 2>/dev/null; }

lab_listen "$LAB_LAN_NS" 8080 web || exit 1
lab_listen "$LAB_LAN_NS" 9090 old || exit 1
check "nothing reaches the LAN web port before" unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080

out=$(cli --folder "$folder" config-gateway 2>"$work/err")
check "config-gateway through PCP exits 0" equals "$?" 0
check "config-gateway through PCP succeeds" contains "$out" "<Result>OK</Result>"
check "the gateway granted a short lifetime and that is said" contains "$(cat "$work/err")" "only keep --watch renews it in time"
check "the record holds the PCP lease with its nonce" grep -qE 'Lease ExternalPort="8080" Protocol="TCP" Method="PCP" Nonce="[0-9a-f]{24}"' <<<"$(record)"
check "the gateway has the rule" contains "$(gateway_rules)" "dport 8080"
check "the internet host reaches the LAN web port through the PCP mapping" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "the status file has the external address" equals "$(status_value Network/ExternalIP)" "$LAB_GW_EXT_IP"

out=$(cli --folder "$natpmp_folder" --gateway natpmp config-gateway 2>/dev/null)
check "config-gateway through NAT-PMP succeeds" contains "$out" "<Result>OK</Result>"
check "the record holds the NAT-PMP lease" grep -q 'Lease ExternalPort="9090" Protocol="TCP" Method="NAT-PMP"' <<<"$(record)"
check "the internet host reaches the LAN port through the NAT-PMP mapping" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 9090

out=$(cli --folder "$folder" query-gateway 2>"$work/err")
check "query-gateway lists the recorded mappings" contains "$out" "<Count>2</Count>"
check "query-gateway lists the external address" contains "$out" "<ExternalIPAddress>$LAB_GW_EXT_IP</ExternalIPAddress>"
check "query-gateway says where its list comes from" contains "$(cat "$work/err")" "which lists no mappings: the list is what the gateway record"

# keep --watch renews at half the lifetime: the mapping outlives its 40 s.
ip netns exec "$LAB_LAN_NS" unshare --mount --propagation private \
  sh -c 'mount --bind "$0" /var/lib && exec "$@"' "$work/varlib" \
  "$folder/portwright-cli" --folder "$folder" keep --watch \
  >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
check "the watch starts" within 10000 grep -q "watching" "$work/watch.out"
check "the watch renews the PCP mapping" within 30000 grep -q "8080/TCP renewed through PCP for 40 s" "$work/watch.out"
sleep 25
check "the watch renews it again" test "$(grep -c "8080/TCP renewed through PCP" "$work/watch.out")" -ge 2
check "past its first lifetime the mapping still carries a connection" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080

# The gateway restarts with its rules gone: its epoch starts again, and the watch maps again.
bash "$root/scripts/lab" gw-stop "$lab"
for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
  ip netns exec "$LAB_GW_NS" nft flush chain inet filter "$chain"
done
bash "$root/scripts/lab" gw-start "$lab" || exit 1
check "after the restart nothing reaches the LAN web port" unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "the watch maps the PCP mapping again" within 30000 grep -q "8080/TCP mapped again (the gateway lost it: its epoch went back)" "$work/watch.out"
check "the watch maps the NAT-PMP mapping again" grep -q "9090/TCP mapped again (the gateway lost it: its epoch went back) through NAT-PMP" "$work/watch.out"
check "the internet host reaches the LAN web port again" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "and the NAT-PMP port" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 9090
kill -TERM "$watch_pid"
wait "$watch_pid"
check "the watch ends cleanly" equals "$?" 0
watch_pid=
# A pass that met the gateway while it restarted may say so; nothing else is missing.
check "the watch reported nothing missing" equals "$(grep -v 'did not' "$work/watch.err")" ""

out=$(cli --folder "$folder" clear-gateway 2>/dev/null)
check "clear-gateway of the PCP mapping succeeds" contains "$out" "<Result>OK</Result>"
out=$(cli --folder "$natpmp_folder" clear-gateway 2>/dev/null)
check "clear-gateway of the NAT-PMP mapping succeeds" contains "$out" "<Result>OK</Result>"
check "clear closes the PCP mapping" unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "clear closes the NAT-PMP mapping" unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 9090
check "the gateway has no rule of ours left" eval '! grep -qE "dport (8080|9090)" <<<"$(gateway_rules)"'
check "the record holds no lease" eval '! grep -q "<Lease" <<<"$(record)"'
out=$(cli --folder "$folder" keep 2>&1)
check "keep after clear maps nothing again" eval '! grep -q mapping <<<"$out"'
check "keep after clear leaves the port closed" unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080

# Another program on this host takes our mapping over with a nonce of its own (the lab's
# gateway hands it over): clearing gets NOT_AUTHORIZED, says so, forgets it and leaves it.
out=$(cli --folder "$folder" config-gateway 2>/dev/null)
check "config-gateway maps again" contains "$out" "<Result>OK</Result>"
other_map() {  # the other program's PCP MAP of internal 8080; prints the result code
  on_lan /usr/bin/python3 -c '
import socket, struct, sys
client = bytes(10) + b"\xff\xff" + socket.inet_aton(sys.argv[1])
request = (struct.pack(">BBHI", 2, 1, 0, 3600) + client + b"\xee" * 12 +
           struct.pack(">B3xHH", 6, 8080, 8080) + bytes(16))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
s.sendto(request, (sys.argv[2], 5351))
print(s.recv(1100)[3])' "$LAB_LAN_IP" "$LAB_GW_LAN_IP"
}
check "the other program's MAP succeeds" equals "$(other_map)" 0
out=$(cli --folder "$folder" clear-gateway 2>"$work/err")
check "clear-gateway still succeeds" contains "$out" "<Result>OK</Result>"
check "clear-gateway says the mapping is another program's now" contains "$(cat "$work/err")" "8080/TCP belongs to another program now"
check "clear-gateway names the answer" contains "$(cat "$work/err")" "NOT_AUTHORIZED (2)"
check "the other program's mapping stays" reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "the record forgot it" eval '! grep -q "<Lease" <<<"$(record)"'

# No gateway at all: auto answers no later than UPnP alone.
bash "$root/scripts/lab" gw-stop "$lab"
timed() {  # timed METHOD: the query's milliseconds; its output in $work/query.out
  local start
  start=$(now_ms)
  cli --folder "$folder" --gateway "$1" query-gateway >"$work/query.out" 2>/dev/null
  echo $(($(now_ms) - start))
}
upnp_ms=$(timed upnp)
auto_ms=$(timed auto)
echo "  no gateway: --gateway upnp ${upnp_ms} ms, auto ${auto_ms} ms"
check "auto with no gateway answers No IGD Found!" contains "$(cat "$work/query.out")" "No IGD Found!"
check "auto with no gateway answers within 5 s" test "$auto_ms" -lt 5000
check "auto with no gateway is no slower than UPnP alone (0.5 s slack)" test "$auto_ms" -lt $((upnp_ms + 500))

lab_summary
