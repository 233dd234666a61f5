#!/usr/bin/env bash
# Times CfgFireWall and ClearFireWall on the Linux firewall backend with 1,000 to 32,767 port
# lines (all added, then all removed), and prints how the time per line grows. Each size runs
# in a network namespace of its own with its store in a temporary folder; the host's firewall
# is never touched. Needs root and a built lab test binary:
#   cmake --build build --target firewall_linux_lab_tests && sudo bash bench/firewall.sh build
# PORTWRIGHT_BENCH_SIZES chooses other sizes (the ratio needs 4096 and 16384).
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

printf '%-7s %-9s %-9s %-10s %-10s %-11s %-11s\n' lines cfg_s clear_s cfg_us/ln clear_us/ln cfg_cpu_s clear_cpu_s
declare -A cfg clear cfg_cpu clear_cpu
read -r -a sizes <<< "${PORTWRIGHT_BENCH_SIZES:-1000 2000 4096 8192 16384 32767}"
for lines in "${sizes[@]}"; do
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
    nft -j list table inet portwright |
      jq '[.nftables[] | select(.set.name // \"\" | startswith(\"open_ports\")) | .set.elem | length] | add' \
      > '$folder/elements'
    grep -c '<OpenPort ' '$folder/store/firewall.xml' > '$folder/stored' || true
    '$driver' --operation clear '$folder' '$folder/store/firewall.xml' > '$folder/clear.xml' 2> '$folder/clear.log'
  "
  grep -q '<Result>OK</Result>' "$folder/cfg.xml"
  # Every line must have reached the store and the kernel: a fast run that dropped them is no
  # figure.
  if [[ $(cat "$folder/stored") -ne $lines || $(cat "$folder/elements") -ne $lines ]]; then
    echo "firewall.sh: config of $lines lines stored $(cat "$folder/stored") ports, the kernel holds $(cat "$folder/elements")" >&2
    cat "$folder/cfg.log" >&2
    exit 1
  fi
  grep -q '<Result>OK</Result>' "$folder/clear.xml"
  stored=$(grep -c '<OpenPort ' "$folder/store/firewall.xml" || true)
  [[ $stored -eq 0 ]] || { echo "firewall.sh: clearing left $stored ports" >&2; exit 1; }
  cfg[$lines]=$(seconds_of cfg "$folder/cfg.log" seconds)
  clear[$lines]=$(seconds_of clear "$folder/clear.log" seconds)
  cfg_cpu[$lines]=$(seconds_of cfg "$folder/cfg.log" cpu)
  clear_cpu[$lines]=$(seconds_of clear "$folder/clear.log" cpu)
  printf '%-7s %-9.2f %-9.2f %-10.0f %-10.0f %-11.2f %-11.2f (%s rules after cfg)\n' "$lines" \
    "${cfg[$lines]}" "${clear[$lines]}" \
    "$(calc "${cfg[$lines]} * 1000000 / $lines")" "$(calc "${clear[$lines]} * 1000000 / $lines")" \
    "${cfg_cpu[$lines]}" "${clear_cpu[$lines]}" "$(cat "$folder/rules")"
done
if [[ -n ${cfg[4096]:-} && -n ${cfg[16384]:-} ]]; then
  printf '16384 / 4096 lines: config+clear x%.2f wall (target at most x5; linear x4), x%.2f cpu; 16384 lines config+clear %.2f s (target under 20 s)\n' \
    "$(calc "(${cfg[16384]} + ${clear[16384]}) / (${cfg[4096]} + ${clear[4096]})")" \
    "$(calc "(${cfg_cpu[16384]} + ${clear_cpu[16384]}) / (${cfg_cpu[4096]} + ${clear_cpu[4096]})")" \
    "$(calc "${cfg[16384]} + ${clear[16384]}")"
fi
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
