#!/usr/bin/env bash
# Times the gateway operations against miniupnpd in the lab, beside the same work done with
# miniupnpc's upnpc (one process per add or delete), and prints the ratios.
#
#   bench/gateway.sh [BUILD_DIR] [ROUNDS]      (needs root; default build dir: build)
#
# Ours: CfgIGDNAT then ClearIGDNAT for 50 configured mappings, and QueryIGDNAT with those 50
# present, each one process on the LAN host (discovery included; the query includes its fixed
# 500 ms pause). upnpc: 50 `upnpc -a` and 50 `upnpc -d`, and `upnpc -l`. upnpc is given the
# description URL (-u) for the adds and deletes, sparing it a search that always waits out its
# timeout; its query is timed both with its search and with -u.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
readonly count=50 first_port=20001

if [[ $(id -u) -ne 0 ]]; then
  echo "gateway.sh: run as root (it creates network namespaces)" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target igd_driver -j2 >/dev/null
driver=$(pwd)/$build/tests/lab/igd_driver

lab=bench$$
work=$(mktemp -d /tmp/portwright-bench.XXXXXX)
cleanup() {
  bash scripts/lab down "$lab" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(bash scripts/lab up "$lab")"
url=http://$LAB_GW_LAN_IP:$LAB_GW_HTTP_PORT/rootDesc.xml
lan() { ip netns exec "$LAB_LAN_NS" "$@"; }

{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<Quorvel><InternetGatewayDeviceNAT>'
  for ((i = 0; i < count; i++)); do
    port=$((first_port + i))
    echo "<Line><Name>bench $port</Name><ExternalPort>$port</ExternalPort><Protocol>TCP</Protocol>"
    echo "<InternalClient>x</InternalClient><InternalPort>$port</InternalPort></Line>"
  done
  echo '</InternetGatewayDeviceNAT></Quorvel>'
} >"$work/IPPortConfig.xml"
echo '<Quorvel><Network/></Quorvel>' >"$work/Kessamund.xml"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
mappings() { lan upnpc -u "$url" -l 2>/dev/null | grep -cE '^ *[0-9]+ TCP' || true; }
expect_ok() { grep -q '<Result>OK</Result>' || { echo "gateway.sh: operation failed" >&2; exit 1; }; }

ours_cfg_clear=0 ours_query=0 upnpc_add_delete=0 upnpc_list=0 upnpc_list_u=0
for ((round = 1; round <= rounds; round++)); do
  t0=$(now_ms)
  lan "$driver" cfg "$work" | expect_ok
  t1=$(now_ms)
  [[ $(mappings) -eq $count ]] || { echo "gateway.sh: CfgIGDNAT left $(mappings) mappings" >&2; exit 1; }
  t2=$(now_ms)
  lan "$driver" query "$work" | grep -q "<Count>$count</Count>"
  t3=$(now_ms)
  lan upnpc -l >/dev/null 2>&1
  t4=$(now_ms)
  lan upnpc -u "$url" -l >/dev/null 2>&1
  t5=$(now_ms)
  lan "$driver" clear "$work" | expect_ok
  t6=$(now_ms)
  [[ $(mappings) -eq 0 ]] || { echo "gateway.sh: ClearIGDNAT left mappings" >&2; exit 1; }

  t7=$(now_ms)
  for ((i = 0; i < count; i++)); do
    port=$((first_port + i))
    lan upnpc -u "$url" -e "bench $port" -a "$LAB_LAN_IP" "$port" "$port" TCP >/dev/null 2>&1
  done
  for ((i = 0; i < count; i++)); do
    lan upnpc -u "$url" -d $((first_port + i)) TCP >/dev/null 2>&1
  done
  t8=$(now_ms)
  [[ $(mappings) -eq 0 ]] || { echo "gateway.sh: upnpc left mappings" >&2; exit 1; }

  ours_cfg_clear=$((ours_cfg_clear + (t1 - t0) + (t6 - t5)))
  ours_query=$((ours_query + t3 - t2))
  upnpc_list=$((upnpc_list + t4 - t3))
  upnpc_list_u=$((upnpc_list_u + t5 - t4))
  upnpc_add_delete=$((upnpc_add_delete + t8 - t7))
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
avg() { echo $(($1 / rounds)); }
echo "gateway benchmark: $count mappings, $rounds rounds, mean ms per round"
printf '  %-44s %6d ms\n' "CfgIGDNAT + ClearIGDNAT (2 processes)" "$(avg $ours_cfg_clear)"
printf '  %-44s %6d ms\n' "upnpc -a x$count + upnpc -d x$count (-u, 100 processes)" \
  "$(avg $upnpc_add_delete)"
printf '  %-44s %6s\n' "ratio upnpc / ours" "$(ratio $upnpc_add_delete $ours_cfg_clear)"
printf '  %-44s %6d ms\n' "QueryIGDNAT (incl. its 500 ms pause)" "$(avg $ours_query)"
printf '  %-44s %6d ms\n' "upnpc -l (with its search)" "$(avg $upnpc_list)"
printf '  %-44s %6d ms\n' "upnpc -u URL -l (no search)" "$(avg $upnpc_list_u)"
printf '  %-44s %6s\n' "ratio upnpc -l / ours" "$(ratio $upnpc_list $ours_query)"
printf '  %-44s %6s\n' "ratio upnpc -u -l / ours" "$(ratio $upnpc_list_u $ours_query)"
