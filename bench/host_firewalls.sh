#!/usr/bin/env bash
# Times portwright-cli config-firewall + clear-firewall of 1,000 consecutive UDP ports, and of
# 10 scattered ones, through real firewalld and real ufw (unpacked by scripts/firewall-packages,
# run inside namespaces of the lab test binary; the host's own firewall is never touched),
# beside the same ports opened and closed by the firewall's own command: one
# `firewall-cmd --add-port=10000-10999/udp` run time and permanent and their removal, one
# `ufw allow 10000:10999/udp` and its delete (for scattered ports, one per port). Medians of
# ROUNDS rounds. Goal: consecutive ports within x3 the tool's figure.
#   bash bench/host_firewalls.sh [BUILD_DIR] [ROUNDS] [OTHER_PORTWRIGHT_CLI]
# OTHER_PORTWRIGHT_CLI (an older build) is timed beside ours on the scattered ports. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export PORTWRIGHT_BENCH_ROUNDS=${2:-3}
export PORTWRIGHT_BENCH_OTHER_CLI=${3:-}
[[ $(id -u) -eq 0 ]] || { echo "host_firewalls.sh: needs root for namespaces" >&2; exit 1; }
bash scripts/firewall-packages >/dev/null
cmake --build "$build" --target firewall_hosts_lab_tests portwright-cli -j2 >/dev/null
PORTWRIGHT_LAB_REQUIRED=1 "$build/tests/firewall/linux/firewall_hosts_lab_tests" \
  --gtest_also_run_disabled_tests --gtest_filter='*Bench.DISABLED_*' | grep -E '^(firewalld|ufw) '
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
