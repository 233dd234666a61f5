#!/usr/bin/env bash
# Times the gateway operations against miniupnpd in the lab, beside the same work done by other
# means, and prints three ratios (medians of ROUNDS rounds):
#
#   QueryIGDNAT / `upnpc -l`    (one GetGenericPortMappingEntry per mapping)
#   QueryIGDNAT / `upnpc -L`    (IGD:2 GetListOfPortMappings)
#   CfgIGDNAT + ClearIGDNAT / the raw SOAP floor (one process sending the same 50
#                               AddPortMapping and 50 DeletePortMapping, nothing else)
#
#   bench/gateway.sh [BUILD_DIR] [ROUNDS]      (needs root; default build dir: build, 3 rounds)
#
# Ours: each operation one process on the LAN host, discovery included (the query includes its
# fixed 500 ms pause). upnpc is given the description URL (-u), sparing it a search that always
# waits out its timeout. The floor is a few lines of Python on one keep-alive HTTP connection.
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

# The raw SOAP floor: AddPortMapping for every port, then DeletePortMapping for every port.
cat >"$work/floor.py" <<'PY'
import http.client, sys, urllib.parse
url, service, client, first, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
parts = urllib.parse.urlsplit(url)
connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
def call(action, arguments):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">%s'
            '</u:%s></s:Body></s:Envelope>') % (action, service,
            ''.join('<%s>%s</%s>' % (k, v, k) for k, v in arguments), action)
    connection.request('POST', parts.path, body, {'Content-Type': 'text/xml; charset="utf-8"',
                       'SOAPAction': '"%s#%s"' % (service, action)})
    response = connection.getresponse()
    response.read()
    if response.status != 200:
        sys.exit('%s failed: HTTP %d' % (action, response.status))
for port in range(first, first + count):
    call('AddPortMapping', [('NewRemoteHost', ''), ('NewExternalPort', port), ('NewProtocol', 'TCP'),
         ('NewInternalPort', port), ('NewInternalClient', client), ('NewEnabled', 1),
         ('NewPortMappingDescription', 'bench %d' % port), ('NewLeaseDuration', 0)])
for port in range(first, first + count):
    call('DeletePortMapping', [('NewRemoteHost', ''), ('NewExternalPort', port), ('NewProtocol', 'TCP')])
PY
control=$(lan python3 - "$url" <<'PY'
import sys, urllib.request, urllib.parse, xml.etree.ElementTree as tree
url = sys.argv[1]
root = tree.fromstring(urllib.request.urlopen(url, timeout=5).read())
for want in ('urn:schemas-upnp-org:service:WANIPConnection:2', 'urn:schemas-upnp-org:service:WANIPConnection:1'):
    for service in root.iter('{urn:schemas-upnp-org:device-1-0}service'):
        if service.findtext('{urn:schemas-upnp-org:device-1-0}serviceType') == want:
            print(urllib.parse.urljoin(url, service.findtext('{urn:schemas-upnp-org:device-1-0}controlURL')), want)
            sys.exit(0)
sys.exit('no WANIPConnection service')
PY
)
read -r control_url service <<<"$control"

ours_cfg_clear=() ours_query=() upnpc_list=() upnpc_bulk=() floor=()
for ((round = 1; round <= rounds; round++)); do
  t0=$(now_ms)
  lan "$driver" cfg "$work" | expect_ok
  t1=$(now_ms)
  [[ $(mappings) -eq $count ]] || { echo "gateway.sh: CfgIGDNAT left $(mappings) mappings" >&2; exit 1; }
  t2=$(now_ms)
  # Kept whole before it is checked: a reader that stops early would end the writer by SIGPIPE.
  lan "$driver" query "$work" >"$work/query.xml"
  t3=$(now_ms)
  grep -q "<Count>$count</Count>" "$work/query.xml" || { echo "gateway.sh: QueryIGDNAT did not list $count" >&2; exit 1; }
  t3b=$(now_ms)
  lan upnpc -u "$url" -l >/dev/null 2>&1
  t4=$(now_ms)
  lan upnpc -u "$url" -L >/dev/null 2>&1
  t5=$(now_ms)
  lan "$driver" clear "$work" | expect_ok
  t6=$(now_ms)
  [[ $(mappings) -eq 0 ]] || { echo "gateway.sh: ClearIGDNAT left mappings" >&2; exit 1; }

  t7=$(now_ms)
  lan python3 "$work/floor.py" "$control_url" "$service" "$LAB_LAN_IP" "$first_port" "$count"
  t8=$(now_ms)
  [[ $(mappings) -eq 0 ]] || { echo "gateway.sh: the floor left mappings" >&2; exit 1; }

  ours_cfg_clear+=($(((t1 - t0) + (t6 - t5))))
  ours_query+=($((t3 - t2)))
  upnpc_list+=($((t4 - t3b)))
  upnpc_bulk+=($((t5 - t4)))
  floor+=($((t8 - t7)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
query=$(median "${ours_query[@]}") list=$(median "${upnpc_list[@]}") bulk=$(median "${upnpc_bulk[@]}")
cfg_clear=$(median "${ours_cfg_clear[@]}") raw=$(median "${floor[@]}")
echo "gateway benchmark: $count mappings, $rounds rounds, median ms ($service)"
printf '  %-48s %6d ms\n' "QueryIGDNAT (incl. its 500 ms pause)" "$query"
printf '  %-48s %6d ms\n' "upnpc -u URL -l" "$list"
printf '  %-48s %6d ms\n' "upnpc -u URL -L" "$bulk"
printf '  %-48s %6d ms\n' "CfgIGDNAT + ClearIGDNAT (2 processes)" "$cfg_clear"
printf '  %-48s %6d ms\n' "raw SOAP floor (1 process, $count adds + $count deletes)" "$raw"
printf '  %-48s %6s   (target <= 0.25)\n' "ratio QUERY / upnpc -l" "$(ratio "$query" "$list")"
printf '  %-48s %6s   (target <= 0.70)\n' "ratio QUERY / upnpc -L" "$(ratio "$query" "$bulk")"
printf '  %-48s %6s   (its floor: the pause alone)\n' "ratio 500 ms / upnpc -L" "$(ratio 500 "$bulk")"
printf '  %-48s %6s   (target <= 1.05)\n' "ratio config+clear / raw SOAP floor" "$(ratio "$cfg_clear" "$raw")"
