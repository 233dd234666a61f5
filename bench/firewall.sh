#!/usr/bin/env bash
# Times CfgFireWall and ClearFireWall on the Linux firewall backend with 100 and 1,000 port
# lines. Each size runs in a network namespace of its own with its store in a temporary
# folder; the host's firewall is never touched. Needs root and a built lab test binary:
#   cmake --build build --target firewall_linux_lab_tests && sudo bash bench/firewall.sh build
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
driver=$(realpath "$build/tests/firewall/linux/firewall_linux_lab_tests")
if [[ ! -x $driver ]]; then
  echo "firewall.sh: $driver is missing; build the target firewall_linux_lab_tests" >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "firewall.sh: needs root for network namespaces" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The driver changes nftables only when it runs in a namespace other than this one.
PORTWRIGHT_LAB_ORIGINAL_NETNS=$(stat -L -c %i /proc/self/ns/net)
export PORTWRIGHT_LAB_ORIGINAL_NETNS

config() {  # lines: half TCP from anywhere, half UDP from the local subnet
  local lines=$1
  echo '<?xml version="1.0"?>'
  echo '<Quorvel><FwAuthorizedApplication/><FwOpenPort>'
  for ((i = 0; i < lines; i++)); do
    if ((i % 2)); then
      echo "<Line><Name>bench $i</Name><Port>$((20000 + i))</Port><Protocol>udp</Protocol><Scope>subnet</Scope></Line>"
    else
      echo "<Line><Name>bench $i</Name><Port>$((20000 + i))</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>"
    fi
  done
  echo '</FwOpenPort></Quorvel>'
}

calc() { awk "BEGIN { print $1 }"; }
seconds_of() { sed -n "s/^$1 $3 //p" "$2"; }

printf '%-7s %-9s %-9s %-10s %-10s %-11s %-11s\n' lines cfg_s clear_s cfg_ms/ln clear_ms/ln cfg_cpu_s clear_cpu_s
declare -A cfg clear cfg_cpu clear_cpu
for lines in 100 1000; do
  folder=$work/$lines
  mkdir -p "$folder"
  config "$lines" > "$folder/IPPortConfig.xml"
  unshare -n bash -ec "
    ip link set lo up
    ip link add bench0 type veth peer name bench1
    ip addr add 10.99.0.1/24 dev bench0
    ip link set bench0 up; ip link set bench1 up
    '$driver' --operation cfg '$folder' '$folder/store/firewall.xml' > '$folder/cfg.xml' 2> '$folder/cfg.log'
    rules=\$(nft -j list table inet portwright | jq '[.nftables[] | select(.rule)] | length')
    echo \"\$rules\" > '$folder/rules'
    '$driver' --operation clear '$folder' '$folder/store/firewall.xml' > '$folder/clear.xml' 2> '$folder/clear.log'
  "
  grep -q '<Result>OK</Result>' "$folder/cfg.xml"
  grep -q '<Result>OK</Result>' "$folder/clear.xml"
  stored=$(grep -c '<OpenPort ' "$folder/store/firewall.xml" || true)
  [[ $stored -eq 0 ]] || { echo "firewall.sh: clearing left $stored ports" >&2; exit 1; }
  cfg[$lines]=$(seconds_of cfg "$folder/cfg.log" seconds)
  clear[$lines]=$(seconds_of clear "$folder/clear.log" seconds)
  cfg_cpu[$lines]=$(seconds_of cfg "$folder/cfg.log" cpu)
  clear_cpu[$lines]=$(seconds_of clear "$folder/clear.log" cpu)
  printf '%-7s %-9.2f %-9.2f %-10.1f %-10.1f %-11.2f %-11.2f (%s rules after cfg)\n' "$lines" \
    "${cfg[$lines]}" "${clear[$lines]}" \
    "$(calc "${cfg[$lines]} * 1000 / $lines")" "$(calc "${clear[$lines]} * 1000 / $lines")" \
    "${cfg_cpu[$lines]}" "${clear_cpu[$lines]}" "$(cat "$folder/rules")"
done
printf 'growth 100 -> 1000 lines, wall: cfg x%.1f, clear x%.1f; cpu: cfg x%.1f, clear x%.1f (linear: x10)\n' \
  "$(calc "${cfg[1000]} / ${cfg[100]}")" "$(calc "${clear[1000]} / ${clear[100]}")" \
  "$(calc "${cfg_cpu[1000]} / ${cfg_cpu[100]}")" "$(calc "${clear_cpu[1000]} / ${clear_cpu[100]}")"
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
