#!/usr/bin/env bash
# plan COMMAND on the lab's LAN host: for a fresh host, a configured host, a changed file and a
# mapping that another host holds, the plan of a command names exactly the changes that the
# command then makes (the firewall store, the kernel's table, the gateway's mappings as upnpc
# lists them, the status file, the gateway record), and the plan itself changes nothing at all.
# usage: plan_in_lab_test.sh PORTWRIGHT_CLI
set -uo pipefail
portwright_cli=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/lab.sh"
lab_begin plan

# lab_on_lan makes the store folder for every command; what the plan makes is checked below.
mkdir -p "$work/varlib/portwright"
cp "$portwright_cli" "$folder/"
cp "$(readlink -f /usr/bin/python3)" "$folder/service"
config() {  # config WEB_SCOPE CHAT_PORT WEB_INTERNAL_PORT [EXTRA_MAPPING_LINE]
  cat >"$folder/IPPortConfig.xml" <<XML
<Quorvel>
  <FwAuthorizedApplication>
    <Line><Name>Service</Name><ProcessImageFileName>%Target%/service</ProcessImageFileName>
      <Scope>All</Scope></Line>
  </FwAuthorizedApplication>
  <FwOpenPort>
    <Line><Name>Web</Name><Port>8080</Port><Protocol>TCP</Protocol><Scope>$1</Scope></Line>
    <Line><Name>Chat</Name><Port>$2</Port><Protocol>UDP</Protocol><Scope>subnet</Scope></Line>
  </FwOpenPort>
  <InternetGatewayDeviceNAT>
    <Line><Name>Web</Name><ExternalPort>8080</ExternalPort><Protocol>TCP</Protocol>
      <InternalPort>$3</InternalPort></Line>
    ${4:-}
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
}
config all 5353 8080
cat >"$folder/Kessamund.xml" <<'XML'
<Quorvel><Owner>kept</Owner><Network><FireWallConfig>N</FireWallConfig></Network></Quorvel>
XML

cli() { lab_on_lan "$work/varlib" "$folder/portwright-cli" --folder "$folder" "$@"; }

# observe DIR: everything a command may change, as it is now.
observe() {
  local dir=$1
  mkdir -p "$dir"
  cp "$work/varlib/portwright/firewall.xml" "$dir/store.xml" 2>/dev/null || rm -f "$dir/store.xml"
  on_lan nft -j list table inet portwright >"$dir/nft.json" 2>/dev/null || : >"$dir/nft.json"
  on_lan upnpc -l >"$dir/upnpc.txt" 2>/dev/null
  cp "$folder/Kessamund.xml" "$dir/status.xml"
  cp "$work/varlib/portwright/gateway.xml" "$dir/record.xml" 2>/dev/null || rm -f "$dir/record.xml"
}
# Every file of the app folder and the store folder with its content, for "nothing changed".
files_now() {
  (cd "$work" && find varlib app -type f ! -name service ! -name portwright-cli -print0 |
    sort -z | xargs -0 sha256sum; find varlib app | sort)
}

# scenario NAME COMMAND EXPECTED_PLAN_STATUS EXPECTED_RUN_STATUS: plans the command, checks that
# planning changed nothing, runs the command and compares the plan with what changed.
scenario() {
  local name=$1 command=$2 plan_status=$3 run_status=$4
  local dir=$work/$name
  mkdir -p "$dir"
  observe "$dir/before"
  local files_before
  files_before=$(files_now)
  cli plan "$command" >"$dir/plan.xml" 2>"$dir/plan.err"
  check "$name: plan exits $plan_status" equals "$?" "$plan_status"
  observe "$dir/planned"
  check "$name: the plan changed no file, table or mapping" \
    equals "$(python3 "$here/plan_changes.py" observed "$dir/before" "$dir/planned")" ""
  check "$name: the plan made no file or folder" equals "$(files_now)" "$files_before"
  cli "$command" >"$dir/run.xml" 2>"$dir/run.err"
  check "$name: $command exits $run_status" equals "$?" "$run_status"
  observe "$dir/after"
  check "$name: the plan names exactly the changes that $command made" \
    equals "$(python3 "$here/plan_changes.py" planned "$dir/plan.xml")" \
    "$(python3 "$here/plan_changes.py" observed "$dir/before" "$dir/after")"
}

# A fresh host: no store, no table, no mappings.
scenario fresh config 0 0
check "fresh: the plan is not empty" grep -q "<Change>MappingAdded</Change>" "$work/fresh/plan.xml"

# The same again: CONFIG clears and adds what is there, so the plan names nothing.
scenario configured config 0 0
check "configured: the plan names no change" \
  equals "$(python3 "$here/plan_changes.py" planned "$work/configured/plan.xml")" ""

# A changed file: one scope, one port and one mapping's internal port differ.
config subnet 5354 8081
scenario changed config 0 0
check "changed: the plan names the changes" \
  equals "$(python3 "$here/plan_changes.py" planned "$work/changed/plan.xml" | tr '\n' ' ')" \
  "kernel + 17:5354 mapping ~ 8080/TCP port + 5354/17 port ~ 8080/6 record ~ mapping 8080/TCP "

# A mapping that another host holds: adding it alone is refused, and the plan says so.
other='<Line><Name>Other</Name><ExternalPort>7070</ExternalPort><Protocol>TCP</Protocol><InternalPort>7070</InternalPort></Line>'
config subnet 5354 8081 "$other"
ip netns exec "$LAB_LAN_NS" upnpc -a 192.168.77.50 7070 7070 TCP >/dev/null 2>&1
check "the other host's mapping is there" grep -q "7070->192.168.77.50" <<<"$(ip netns exec "$LAB_LAN_NS" upnpc -l 2>/dev/null)"
scenario conflict config-gateway 1 1
check "conflict: the plan predicts the refusal" grep -q "ConflictInMappingEntry" "$work/conflict/plan.xml"
# CONFIG's clear removes only what Portwright made and recorded: the other host's mapping stays,
# so the line is refused, as the plan predicts.
scenario conflict-config config 1 1
check "conflict-config: the other host keeps its mapping" \
  grep -q "7070->192.168.77.50" <<<"$(ip netns exec "$LAB_LAN_NS" upnpc -l 2>/dev/null)"

# plan --config FILE: a file that is not in place is planned as if it were, and the folder's
# file is neither changed nor read for it.
cp "$folder/IPPortConfig.xml" "$work/in-place.xml"
config all 5353 8080
mv "$folder/IPPortConfig.xml" "$work/next.xml"
cp "$work/in-place.xml" "$folder/IPPortConfig.xml"
files_before=$(files_now)
cli plan --config "$work/next.xml" config >"$work/next-plan.xml" 2>"$work/next-plan.err"
check "plan --config exits 0" equals "$?" 0
check "plan --config changed no file" equals "$(files_now)" "$files_before"
cp "$work/next.xml" "$folder/IPPortConfig.xml"
cli plan config >"$work/next-in-place.xml" 2>/dev/null
check "plan --config plans what the file in place would" \
  equals "$(python3 "$here/plan_changes.py" planned "$work/next-plan.xml")" \
  "$(python3 "$here/plan_changes.py" planned "$work/next-in-place.xml")"
check "plan --config is not the plan of the folder's file" \
  contains "$(python3 "$here/plan_changes.py" planned "$work/next-plan.xml")" "mapping ~ 8080/TCP"
cli plan --config "$work/missing.xml" config >/dev/null 2>"$work/missing.err"
check "plan --config of a missing file exits 2" equals "$?" 2
check "plan --config names the missing file" contains "$(cat "$work/missing.err")" "$work/missing.xml"

# A port line that is no number: its entry is passed over, every document says OK, and the
# exit status (planned and real) says that not everything was done.
config subnet 80abc 8081
scenario passed-over config-firewall 3 3
check "passed-over: the run tells the step it passed over" \
  grep -q "FwOpenPort line 2 \"Chat\": passed over" "$work/passed-over/run.err"
check "passed-over: the document says OK" grep -q "<Result>OK</Result>" "$work/passed-over/run.xml"

# No gateway: the plan predicts it, and the firewall part is planned still.
bash "$root/scripts/lab" gw-stop "$lab"
config all 5353 8080
scenario no-gateway config 1 1

lab_summary
