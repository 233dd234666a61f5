#!/usr/bin/env bash
# Times `portwright-cli check` and `portwright-cli plan config-firewall` beside the run they
# stand for, config-firewall, on the same file: 4,096, 16,384 and 65,534 lines (half program
# lines, half port lines, the most a section may hold at the largest size), medians of ROUNDS
# runs, whole processes. Each plan and each run starts from an empty store in a network and
# mount namespace of its own (/var/lib bound to a temporary folder); the host's firewall and
# files are never touched. Needs root and a built portwright-cli:
#   bash bench/check_plan.sh [BUILD_DIR] [ROUNDS]
# PORTWRIGHT_BENCH_SIZES chooses other sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
cli=$(realpath "$build/src/app/portwright-cli")
[[ -x $cli ]] || { echo "check_plan.sh: build portwright-cli first" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "check_plan.sh: needs root for namespaces" >&2; exit 1; }

work=$(mktemp -d /tmp/portwright-checkplan.XXXXXX)
trap 'rm -rf "$work"' EXIT

config() {  # lines folder
  local lines=$1 half=$(($1 / 2)) i
  {
    echo '<?xml version="1.0"?>'
    echo '<Quorvel><FwAuthorizedApplication>'
    for ((i = 0; i < half; i++)); do
      echo "<Line><Name>program $i</Name><ProcessImageFileName>/opt/bench/program$i</ProcessImageFileName><Scope>all</Scope></Line>"
    done
    echo '</FwAuthorizedApplication><FwOpenPort>'
    for ((i = 0; i < lines - half; i++)); do
      if ((i % 2)); then
        echo "<Line><Name>port $i</Name><Port>$((1000 + i))</Port><Protocol>udp</Protocol><Scope>subnet</Scope></Line>"
      else
        echo "<Line><Name>port $i</Name><Port>$((1000 + i))</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>"
      fi
    done
    echo '</FwOpenPort></Quorvel>'
  } >"$2/IPPortConfig.xml"
  echo '<Quorvel><Network/></Quorvel>' >"$2/Kessamund.xml"
}

# Seconds of one whole process, in a namespace of its own with an empty /var/lib.
timed() {
  local varlib=$work/varlib start end
  rm -rf "$varlib" && mkdir -p "$varlib"
  start=$(date +%s%N)
  unshare -n -m --propagation private sh -c \
    'ip link set lo up; mount --bind "$0" /var/lib && exec "$@" >/dev/null 2>&1' "$varlib" "$@" ||
    true
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-7s %-9s %-9s %-9s %-12s %-12s\n' lines run_s check_s plan_s check/run plan/run
read -r -a sizes <<<"${PORTWRIGHT_BENCH_SIZES:-4096 16384 65534}"
for lines in "${sizes[@]}"; do
  folder=$work/$lines
  mkdir -p "$folder"
  config "$lines" "$folder"
  run=() check=() plan=()
  for ((r = 0; r < rounds; r++)); do
    run+=("$(timed "$cli" --folder "$folder" config-firewall)")
    check+=("$(timed "$cli" --folder "$folder" check)")
    plan+=("$(timed "$cli" --folder "$folder" plan config-firewall)")
  done
  r=$(median "${run[@]}") c=$(median "${check[@]}") p=$(median "${plan[@]}")
  printf '%-7s %-9s %-9s %-9s %-12s %-12s\n' "$lines" "$r" "$c" "$p" \
    "$(awk -v a="$c" -v b="$r" 'BEGIN { printf "x%.2f", a / b }')" \
    "$(awk -v a="$p" -v b="$r" 'BEGIN { printf "x%.2f", a / b }')"
done
echo "(target: check and plan at most x2 the run at every size)"
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
