#!/usr/bin/env bash
# The Ansible collection's module driven by a plain playbook against two managed hosts behind
# the lab's gateway: the lab's LAN host and a second LAN host in a namespace of its own, each
# with its own firewall (nftables) and its own Portwright folder and store, reached through the
# `local` connection with a Python interpreter that runs inside the host's namespace. Check mode
# changes nothing; the run opens and maps (a real connection from the internet host to each);
# a rerun is changed=false; a query returns the entries as data; absent removes (on one host
# alone, the other's stays; another program's mapping stays), and a rerun of absent is
# changed=false; the fleet role's configuring tasks; a configuration that cannot be loaded.
# usage: ansible_in_lab_test.sh PORTWRIGHT_CLI
set -uo pipefail
portwright_cli=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/lab.sh"
lan2_ns=
lab_before_down() {
  if [[ -n $lan2_ns ]] && ip netns list | awk '{print $1}' | grep -qx "$lan2_ns"; then
    local pid
    for pid in $(ip netns pids "$lan2_ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$lan2_ns" 2>/dev/null || true
  fi
}
command -v ansible-playbook >/dev/null ||
  lab_unavailable "ansible-playbook is not installed (scripts/setup installs it)"
lab_begin fleets

# The second LAN host: a macvlan of the LAN host's link, moved into a namespace of its own, so
# that it is a host of its own on the same network, with its own address and firewall.
lan2_ns=pwlab-$lab-lan2
lan2_ip=192.168.77.3
ip netns add "$lan2_ns"
ip -n "$lan2_ns" link set lo up
ip -n "$LAB_LAN_NS" link add lan0v link lan0 type macvlan mode bridge
ip -n "$LAB_LAN_NS" link set lan0v netns "$lan2_ns"
ip -n "$lan2_ns" addr add "$lan2_ip/24" dev lan0v
ip -n "$lan2_ns" link set lan0v up
ip -n "$lan2_ns" route add default via "$LAB_GW_LAN_IP"

# Each host: its folder with the program and the status file, its /var/lib, and a Python that
# runs inside its namespace with that /var/lib (so its firewall store is its own).
declare -A ns_of=([lan1]=$LAB_LAN_NS [lan2]=$lan2_ns) ip_of=([lan1]=$LAB_LAN_IP [lan2]=$lan2_ip)
declare -A external_of=([lan1]=8080 [lan2]=8081)
for host in lan1 lan2; do
  mkdir -p "$work/$host/app" "$work/$host/varlib/portwright"
  cp "$portwright_cli" "$work/$host/app/portwright-cli"
  cp "$root/examples/Kessamund.xml" "$work/$host/app/"
  cat >"$work/$host/python" <<SH
#!/bin/sh
exec ip netns exec '${ns_of[$host]}' unshare --mount --propagation private \\
  sh -c 'mount --bind "\$0" /var/lib && exec /usr/bin/python3 "\$@"' '$work/$host/varlib' "\$@"
SH
  chmod +x "$work/$host/python"
  # One web port opened on each host, mapped from its own external port to it.
  cat >"$work/$host.xml" <<XML
<Quorvel>
  <FwOpenPort>
    <Line><Name>Web</Name><Port>8080</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
  </FwOpenPort>
  <InternetGatewayDeviceNAT>
    <Line><Name>Web $host</Name><ExternalPort>${external_of[$host]}</ExternalPort>
      <Protocol>TCP</Protocol><InternalClient>unused</InternalClient>
      <InternalPort>8080</InternalPort></Line>
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
done

cat >"$work/inventory.yml" <<YAML
all:
  children:
    lan:
      hosts:
        lan1:
          pw_folder: $work/lan1/app
          ansible_python_interpreter: $work/lan1/python
        lan2:
          pw_folder: $work/lan2/app
          ansible_python_interpreter: $work/lan2/python
      vars:
        ansible_connection: local
        pw_src: "$work/{{ inventory_hostname }}.xml"
YAML
cat >"$work/apply.yml" <<'YAML'
- name: Apply the configuration
  hosts: lan
  gather_facts: false
  tasks:
    - name: Portwright
      portwright.host.portwright:
        src: "{{ pw_src }}"
        folder: "{{ pw_folder }}"
        executable: "{{ pw_folder }}/portwright-cli"
        state: "{{ pw_state }}"
YAML
cat >"$work/query.yml" <<'YAML'
- name: Report what each host holds
  hosts: lan
  gather_facts: false
  tasks:
    - name: Query
      portwright.host.portwright:
        folder: "{{ pw_folder }}"
        executable: "{{ pw_folder }}/portwright-cli"
        state: query
      register: held
    - name: The entries are data
      ansible.builtin.assert:
        that:
          - not held.changed
          - held.firewall.FirewallEnabled == 'Y'
          - held.firewall.GloballyOpenPorts | selectattr('Port', 'equalto', '8080') | list | length == 1
          - held.gateway.StaticPortMappingCollection | selectattr('Description', 'equalto', 'Web ' ~ inventory_hostname) | list | length == 1
YAML

# Nothing of Ansible's lands in the machine's home or temporary folders.
export HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TMP=$work/ansible-remote
export ANSIBLE_COLLECTIONS_PATH=$root/ansible ANSIBLE_CONFIG=$work/none.cfg ANSIBLE_NOCOLOR=1
export ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0 ANSIBLE_DEPRECATION_WARNINGS=0
export ANSIBLE_INVENTORY_UNPARSED_WARNING=0 ANSIBLE_LOCALHOST_WARNING=0
mkdir -p "$HOME"

# play NAME PLAYBOOK ARGS...: runs the playbook; its output in $work/NAME.out (shown when its
# exit status is not $expect_status, 0 unless set), the recap of each host
# ("ok=1 changed=1 ... failed=0") in $recap_lan1 and $recap_lan2.
expect_status=0
play() {
  local name=$1 playbook=$2
  shift 2
  ansible-playbook -i "$work/inventory.yml" "$work/$playbook" "$@" >"$work/$name.out" 2>&1
  play_status=$?
  local host
  for host in lan1 lan2; do
    printf -v "recap_$host" '%s' "$(grep -E "^$host +:" "$work/$name.out" | sed -E 's/^[^:]*: +//; s/ +/ /g')"
  done
  [[ $play_status == "$expect_status" ]] || { echo "--- $name:"; cat "$work/$name.out"; }
}
# recap_is HOST CHANGED FAILED
recap_is() {
  local recap=recap_$1
  contains "${!recap}" "changed=$2 " && contains "${!recap}" "failed=$3 "
}
table_of() { ip netns exec "${ns_of[$1]}" nft list table inet portwright 2>/dev/null; }
# Everything that a run may change, for "nothing changed".
host_state() {
  local host
  for host in lan1 lan2; do
    echo "== $host"
    (cd "$work/$host" && find app varlib -type f ! -name portwright-cli -print0 | sort -z |
      xargs -0 -r sha256sum)
    table_of "$host"
  done
  mappings
}

# Another host's mapping, which nothing of ours may touch.
on_lan upnpc -a 192.168.77.50 9090 9090 TCP >/dev/null 2>&1
check "another host's mapping is there" contains "$(mappings)" "TCP 9090->192.168.77.50:9090"
before=$(host_state)

play check apply.yml -e pw_state=present --check --diff
check "check mode: the play succeeds" equals "$play_status" 0
check "check mode: lan1 changed" recap_is lan1 1 0
check "check mode: lan2 changed" recap_is lan2 1 0
check "check mode: the diff shows the new file" grep -q "<Name>Web lan2</Name>" "$work/check.out"
check "check mode: the diff shows the plan" grep -q "MappingAdded .*ExternalPort=8081" "$work/check.out"
check "check mode: no file, table or mapping changed" equals "$(host_state)" "$before"

for host in lan1 lan2; do lab_listen "${ns_of[$host]}" 8080 "$host" || exit 1; done
check "before the run lan1 is not reachable" unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080

play run apply.yml -e pw_state=present --diff
check "run: the play succeeds" equals "$play_status" 0
check "run: lan1 changed" recap_is lan1 1 0
check "run: lan2 changed" recap_is lan2 1 0
for host in lan1 lan2; do
  check "run: $host's file is written" cmp -s "$work/$host.xml" "$work/$host/app/IPPortConfig.xml"
  check "run: $host's firewall opens 8080" grep -q 8080 <<<"$(table_of "$host")"
  check "run: the gateway maps ${external_of[$host]} to $host" \
    contains "$(mappings)" "TCP ${external_of[$host]}->${ip_of[$host]}:8080"
  check "run: a real connection from the internet reaches $host" \
    equals "$(lab_probe "$LAB_INET_NS" "$LAB_GW_EXT_IP" "${external_of[$host]}")" "connected: $host"
done
configured=$(host_state)

play rerun apply.yml -e pw_state=present
check "rerun: the play succeeds" equals "$play_status" 0
check "rerun: lan1 unchanged" recap_is lan1 0 0
check "rerun: lan2 unchanged" recap_is lan2 0 0
check "rerun: nothing changed" equals "$(host_state)" "$configured"

play query query.yml
check "query: the entries are returned as data" equals "$play_status" 0
check "query: lan1 unchanged" recap_is lan1 0 0
check "query: nothing changed" equals "$(host_state)" "$configured"

# One host's removal leaves the other's mapping and firewall alone.
play absent-lan2 apply.yml -e pw_state=absent --limit lan2
check "absent on lan2: the play succeeds" equals "$play_status" 0
check "absent on lan2: lan2 changed" recap_is lan2 1 0
check "absent on lan2: the mapping to lan1 stays" contains "$(mappings)" "TCP 8080->$LAB_LAN_IP:8080"
check "absent on lan2: lan1 is still reachable" \
  equals "$(lab_probe "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080)" "connected: lan1"
check "absent on lan2: lan2 is no longer reachable" unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8081

play absent apply.yml -e pw_state=absent
check "absent: the play succeeds" equals "$play_status" 0
check "absent: lan1 changed" recap_is lan1 1 0
check "absent: lan2, removed already, unchanged" recap_is lan2 0 0
for host in lan1 lan2; do
  check "absent: the mapping to $host is gone" \
    eval '[[ $(mappings) != *"->${ip_of[$host]}:8080"* ]]'
  check "absent: $host's firewall no longer opens 8080" eval '! grep -q 8080 <<<"$(table_of '"$host"')"'
  check "absent: $host is no longer reachable" \
    unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" "${external_of[$host]}"
done
check "absent: another host's mapping stays" contains "$(mappings)" "TCP 9090->192.168.77.50:9090"
cleared=$(host_state)

play absent-again apply.yml -e pw_state=absent
check "absent again: the play succeeds" equals "$play_status" 0
check "absent again: lan1 unchanged" recap_is lan1 0 0
check "absent again: lan2 unchanged" recap_is lan2 0 0
check "absent again: nothing changed" equals "$(host_state)" "$cleared"

# The fleet role's configuring tasks (the package and keep's timer need a host of their own:
# they are not tried here): the status file from the example, then the configuration.
for host in lan1 lan2; do rm "$work/$host/app/Kessamund.xml"; done
cat >"$work/role.yml" <<YAML
- name: The fleet role
  hosts: lan
  gather_facts: false
  roles:
    - role: portwright.host.fleet
      vars:
        fleet_install: false
        fleet_keep_timer: false
        fleet_status_example: $root/examples/Kessamund.xml
        fleet_folder: "{{ pw_folder }}"
        fleet_executable: "{{ pw_folder }}/portwright-cli"
        fleet_config_src: "{{ pw_src }}"
YAML
play role role.yml
check "role: the play succeeds" equals "$play_status" 0
for host in lan1 lan2; do
  check "role: $host has the status file, and CONFIG recorded in it" \
    grep -q "<FireWallConfig>Y</FireWallConfig>" "$work/$host/app/Kessamund.xml"
  check "role: a real connection from the internet reaches $host" \
    equals "$(lab_probe "$LAB_INET_NS" "$LAB_GW_EXT_IP" "${external_of[$host]}")" "connected: $host"
done

# A configuration that portwright-cli cannot load fails the task and replaces no file.
echo "<Quorvel><FwOpenPort>" >"$work/lan1.xml"
expect_status=2 play broken apply.yml -e pw_state=present --limit lan1
check "broken: the play fails" equals "$play_status" 2
check "broken: lan1 failed" recap_is lan1 0 1
check "broken: the message names the file and the exit status" \
  grep -q "exit status 2" "$work/broken.out"
check "broken: lan1's file stays" grep -q "Web lan1" "$work/lan1/app/IPPortConfig.xml"

lab_summary
