#!/usr/bin/env bash
# The Windows programs under Wine on the lab's LAN host, against miniupnpd with real traffic:
# portwright-cli.exe config-gateway, query-gateway and clear-gateway, the status file, and
# portwright.exe QUERY with no display ending by itself with the exit status rule.
# Wine opens every socket in the wineserver, so the prefix's wineserver is started inside the
# LAN host's namespace before any Windows program runs.
# usage: lab_under_wine_test.sh PORTWRIGHT_EXE PORTWRIGHT_CLI_EXE
set -uo pipefail
portwright=$1 portwright_cli=$2
source "$(dirname "$0")/../support/lab.sh"
command -v wine >/dev/null || lab_unavailable "Wine is not installed"
lab_before_down() { [[ -n ${LAB_LAN_NS:-} ]] && on_lan wineserver -k >/dev/null 2>&1; }
lab_begin wine

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The prefix's wineserver lives in the LAN host's namespace for the whole test.
mkdir -p "$WINEPREFIX"
on_lan wineserver -p </dev/null >/dev/null 2>&1 || { echo "wineserver did not start"; exit 1; }
on_lan timeout 120 wineboot -i </dev/null >/dev/null 2>&1

cp "$portwright" "$portwright_cli" "$folder/"
cat >"$folder/IPPortConfig.xml" <<'XML'
<Quorvel>
  <InternetGatewayDeviceNAT>
    <Line><Name>Web &amp; "more"</Name><ExternalPort>8080</ExternalPort><Protocol>TCP</Protocol>
      <InternalPort>8080</InternalPort></Line>
    <Line><Name>Chat</Name><ExternalPort>5353</ExternalPort><Protocol>UDP</Protocol>
      <InternalPort>5353</InternalPort></Line>
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
cat >"$folder/Kessamund.xml" <<'XML'
<Quorvel><Owner>kept</Owner><Network><Note>also kept</Note></Network></Quorvel>
XML

# cli COMMAND: runs portwright-cli.exe; the documents in $cli_out, the exit status in
# $cli_status.
cli() {
  on_lan timeout 120 wine "$folder/portwright-cli.exe" "$@" >"$work/cli.out" 2>"$work/cli.err"
  cli_status=$?
  cli_out=$(<"$work/cli.out")
}
reports_error() { grep -q '<Error>' <<<"$1"; }

lab_listen "$LAB_LAN_NS" 8080 web || exit 1
expected_mappings="TCP 8080->$LAB_LAN_IP:8080 UDP 5353->$LAB_LAN_IP:5353 "

# config-gateway maps both lines to the LAN host's address towards the gateway.
cli config-gateway
config=$cli_out
check "config-gateway exits 0" equals "$cli_status" 0
check "config-gateway answers OK" grep -q "<Result>OK</Result>" <<<"$config"
check "config-gateway maps both lines to the LAN host" equals "$(mappings)" "$expected_mappings"
check "status IGDConfig" equals "$(status_value Network/IGDConfig)" Y
check "status ExternalIP" equals "$(status_value Network/ExternalIP)" "$LAB_GW_EXT_IP"
check "status LocalIP" equals "$(status_value Network/LocalIP)" "$LAB_LAN_IP"
check "status keeps other content" equals "$(status_value Owner)/$(status_value Network/Note)" \
  "kept/also kept"
check "the internet host reaches the LAN web port through the mapping" \
  reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080

# query-gateway lists them as the gateway holds them, and changes nothing.
before="$(mappings)$(cat "$folder/Kessamund.xml")"
cli query-gateway
query=$cli_out
check "query-gateway exits 0" equals "$cli_status" 0
check "query-gateway lists the description intact" grep -q 'Web &amp; "more"' <<<"$query"
check "query-gateway lists the external port" grep -q '8080' <<<"$query"
check "query-gateway changes nothing" equals "$(mappings)$(cat "$folder/Kessamund.xml")" "$before"

# portwright.exe QUERY with no display: no window, ends by itself, and its exit status is 1
# exactly when one of the mode's documents reports an error.
expected=0
cli query-firewall
firewall=$cli_out
reports_error "$firewall" && expected=1
reports_error "$query" && expected=1
on_lan timeout 120 wine "$folder/portwright.exe" QUERY </dev/null >/dev/null 2>&1
check "portwright.exe QUERY ends with the exit status rule" equals "$?" "$expected"

# clear-gateway removes them, and the internet host no longer gets through.
cli clear-gateway
clear=$cli_out
check "clear-gateway exits 0" equals "$cli_status" 0
check "clear-gateway answers OK" grep -q "<Result>OK</Result>" <<<"$clear"
check "clear-gateway removes the mappings" equals "$(mappings)" ""
check "the internet host no longer reaches the LAN web port" \
  unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080

if ((failed)); then
  echo "--- last stderr of portwright-cli.exe"
  cat "$work/cli.err"
fi
lab_summary
