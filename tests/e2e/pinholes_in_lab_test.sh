#!/usr/bin/env bash
# IPv6 pinholes on the lab's LAN host, through miniupnpd's WANIPv6FirewallControl (IPv6 lab,
# secure mode): before config-pinholes nothing from the internet host reaches the LAN host's
# IPv6 address, after it TCP and UDP do (through the host's own firewall too), after
# clear-pinholes they do not again; plan changes nothing; keep renews a short-lease pinhole
# past its lease and adds pinholes back after a gateway restart; a new stable address of the
# LAN host gets the pinholes; a gateway without the service changes nothing and exits 1.
# usage: pinholes_in_lab_test.sh PORTWRIGHT_CLI
set -uo pipefail
portwright_cli=$1
source "$(dirname "$0")/../support/lab.sh"
watch_pid=
lab_before_down() { [[ -n $watch_pid ]] && kill -KILL "$watch_pid" 2>/dev/null; }
lab_begin pinhole --ipv6

cp "$portwright_cli" "$folder/"
cat >"$folder/IPPortConfig.xml" <<'XML'
<Quorvel>
  <FwOpenPort>
    <Line><Name>Web</Name><Port>8080</Port><Protocol>TCP</Protocol><Scope>all</Scope></Line>
    <Line><Name>Chat</Name><Port>5353</Port><Protocol>UDP</Protocol><Scope>all</Scope></Line>
  </FwOpenPort>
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
# The pinholes' rules that miniupnpd holds in the gateway's table (beside its IPv4 mappings'),
# one line each: those that match an IPv6 destination address.
rules() { ip netns exec "$LAB_GW_NS" nft list chain inet filter miniupnpd | grep '@nh,192,128 '; }
rule_count() { rules | grep -c . || true; }
recorded() { grep -c "<Pinhole " "$work/varlib/portwright/gateway.xml" 2>/dev/null || true; }
tcp6() { lab_probe "$LAB_INET_NS" "${1:-$LAB_LAN_IP6}" 8080 >/dev/null; }
udp6() { lab_udp_probe "$LAB_INET_NS" "${1:-$LAB_LAN_IP6}" 5353 >/dev/null; }
closed() { ! "$@"; }

lab_listen6 "$LAB_LAN_NS" 8080 web6 || exit 1
lab_udp_echo6 "$LAB_LAN_NS" 5353 || exit 1

# The LAN host's own firewall on, the listed ports open: CONFIG.
run config
check "CONFIG exits 0" equals "$status" 0
check "the host's firewall lets TCP 8080 in over IPv6" reachable "$LAB_GW_NS" "$LAB_LAN_IP6" 8080
check "the host's firewall lets UDP 5353 in over IPv6" eval \
  'lab_udp_probe "$LAB_GW_NS" "$LAB_LAN_IP6" 5353 >/dev/null'
check "the gateway drops new TCP from the internet before config-pinholes" closed tcp6
check "the gateway drops new UDP from the internet before config-pinholes" closed udp6

run plan config-pinholes
check "plan config-pinholes exits 0" equals "$status" 0
check "the plan records both pinholes" equals "$(grep -c '<Entry>Pinhole</Entry>' <<<"$out")" 2
check "the plan opened nothing" equals "$(rule_count)" 0
check "the plan recorded nothing" equals "$(recorded)" 0

run config-pinholes
check "config-pinholes exits 0" equals "$status" 0
check "config-pinholes answers OK" contains "$out" "<Result>OK</Result>"
check "config-pinholes says which address, and why" contains "$err" \
  "IPv6 pinholes are for $LAB_LAN_IP6, this host's static global address"
check "the gateway holds one pinhole per line" equals "$(rule_count)" 2
check "the record holds both pinholes" equals "$(recorded)" 2
check "TCP from the internet host reaches the LAN host over IPv6" tcp6
check "UDP from the internet host is answered over IPv6" udp6

run query-pinholes
check "query-pinholes exits 0" equals "$status" 0
check "query-pinholes counts both" contains "$out" "<Count>2</Count>"
check "query-pinholes finds them on the gateway" equals "$(grep -c '<OnGateway>Y</OnGateway>' <<<"$out")" 2
check "query-pinholes reports the firewall on" contains "$out" "<FirewallEnabled>Y</FirewallEnabled>"

run clear-pinholes
check "clear-pinholes exits 0" equals "$status" 0
check "the gateway holds no pinhole after clear-pinholes" equals "$(rule_count)" 0
check "the record holds none" equals "$(recorded)" 0
check "TCP is dropped again after clear-pinholes" closed tcp6
check "UDP is dropped again after clear-pinholes" closed udp6

# A short lease ends at the gateway without keep; keep puts the pinhole back, and keep --watch
# renews it so that it lasts well past its lease.
run config-pinholes --lease 6
check "config-pinholes --lease 6 exits 0" equals "$status" 0
check "without keep the gateway ends a 6 s pinhole" within 15000 eval '[[ $(rule_count) == 0 ]]'
check "TCP is dropped once the lease ran out" closed tcp6
run keep
check "keep after the lease ran out exits 0" equals "$status" 0
check "keep says it added the pinhole again" contains "$out" \
  "pinhole TCP 8080 -> [$LAB_LAN_IP6]:8080 added again (the gateway had lost it)"
check "TCP passes again" tcp6

# Started as one command, not through a function, so that $! is the watch itself.
ip netns exec "$LAB_LAN_NS" unshare --mount --propagation private \
  sh -c 'mount --bind "$0" /var/lib && exec "$@"' "$work/varlib" \
  "$folder/portwright-cli" --folder "$folder" keep --watch --gateway-interval 600 \
  >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
check "the watch starts" within 10000 grep -q "watching" "$work/watch.out"
# Three leases long, TCP and UDP must pass at every look.
failures=0 looks=0
end=$(($(now_ms) + 18000))
while (($(now_ms) < end)); do
  looks=$((looks + 1))
  tcp6 && udp6 || failures=$((failures + 1))
  sleep 1
done
check "with keep --watch the 6 s pinholes pass for 18 s ($looks looks)" equals "$failures" 0
kill -TERM "$watch_pid"
wait "$watch_pid"
check "the watch ends cleanly" equals "$?" 0
watch_pid=
check "the watch reported nothing missing" equals "$(cat "$work/watch.err")" ""
run config-pinholes
check "config-pinholes with the default lease exits 0" equals "$status" 0

# The gateway restarts as after a power cut: its pinholes are gone, and it hands out IDs from
# 1 again.
bash "$root/scripts/lab" gw-stop "$lab"
for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
  ip netns exec "$LAB_GW_NS" nft flush chain inet filter "$chain"
done
bash "$root/scripts/lab" gw-start "$lab" || exit 1
check "the restarted gateway holds no pinhole" equals "$(rule_count)" 0
check "TCP is dropped after the restart" closed tcp6
run keep
check "keep after the gateway's restart exits 0" equals "$status" 0
check "keep says it added the UDP pinhole again" contains "$out" \
  "pinhole UDP 5353 -> [$LAB_LAN_IP6]:5353 added again (the gateway had lost it)"
check "keep reports nothing missing after the restart" equals "$err" ""
check "TCP passes after keep" tcp6
check "UDP passes after keep" udp6

# The LAN host's stable address changes: keep opens the pinholes for the new one.
new_ip6=2001:db8:77::3
on_lan ip -6 addr add "$new_ip6/64" dev lan0 nodad
on_lan ip -6 addr del "$LAB_LAN_IP6/64" dev lan0
run keep
check "keep after the address change exits 0" equals "$status" 0
check "keep says it moved the pinholes" contains "$out" \
  "pinhole TCP 8080 -> [$new_ip6]:8080 moved from $LAB_LAN_IP6"
check "the gateway lets TCP in to the new address" tcp6 "$new_ip6"
check "and UDP" udp6 "$new_ip6"

# A gateway without WANIPv6FirewallControl (miniupnpd describing itself as IGD:1): the
# commands say so, exit 1, and change nothing.
bash "$root/scripts/lab" gw-stop "$lab"
echo "force_igd_desc_v1=yes" >>"$LAB_STATE/miniupnpd.conf"
bash "$root/scripts/lab" gw-start "$lab" || exit 1
before="$(rules; cat "$work/varlib/portwright/gateway.xml")"
run config-pinholes
check "config-pinholes without the service exits 1" equals "$status" 1
check "config-pinholes says the gateway has no IPv6 firewall control" contains "$out" \
  "The gateway has no IPv6 firewall control (WANIPv6FirewallControl)"
run clear-pinholes
check "clear-pinholes without the service exits 1" equals "$status" 1
check "nothing changed without the service" equals "$(rules; cat "$work/varlib/portwright/gateway.xml")" "$before"

lab_summary
