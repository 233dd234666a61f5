#!/usr/bin/env bash
# What Portwright reports done is done, on the lab's LAN host: CONFIG without a configuration
# file changes nothing and fails; CONFIG and CLEAR without the rights to change the firewall
# (an ordinary user, or root without CAP_NET_ADMIN) change nothing and answer with failure
# documents; CLEAR removes a program whose file was deleted; a query tells when the kernel holds
# a table that no store describes; a refused mapping names its line.
# usage: trust_in_lab_test.sh PORTWRIGHT PORTWRIGHT_CLI
set -uo pipefail
portwright=$1 portwright_cli=$2
source "$(dirname "$0")/../support/lab.sh"
lab_begin trust

cp "$portwright" "$portwright_cli" "$folder/"
cp "$(readlink -f /usr/bin/python3)" "$folder/service"
cat >"$folder/Kessamund.xml" <<'XML'
<Quorvel><Owner>kept</Owner><Network><Note>also kept</Note></Network></Quorvel>
XML
# An ordinary user must reach the programs and read the files.
chmod 755 "$work" "$folder"
config_path=$folder/IPPortConfig.xml
store=$work/varlib/portwright/firewall.xml

# as [setpriv OPTIONS --] PROGRAM ARGS...: runs on the LAN host with the lab's store folder, the
# documents in $out, standard error in $err, the exit status in $status.
as() {
  local options=()
  while [[ $1 != -- ]]; do options+=("$1"); shift; done
  shift
  lab_on_lan "$work/varlib" setpriv "${options[@]}" -- "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(<"$work/out") err=$(<"$work/err")
}
root() {
  lab_on_lan "$work/varlib" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(<"$work/out") err=$(<"$work/err")
}
nobody() { as --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
no_net_admin() { as --bounding-set=-net_admin --inh-caps=-net_admin -- "$@"; }
ruleset() { on_lan nft list ruleset 2>&1; }
state() { ruleset; cat "$folder/Kessamund.xml"; cat "$store" 2>/dev/null; }
not_exists() { [[ ! -e $1 ]]; }

# 1. No configuration file: CONFIG changes nothing, and says why.
before=$(state)
root "$folder/portwright" CONFIG
check "CONFIG without a configuration file exits non-zero" eval '((status != 0))'
check "CONFIG without a configuration file leaves the ruleset and files as they were" \
  equals "$(state)" "$before"
check "CONFIG without a configuration file creates no firewall store" not_exists "$store"
check "CONFIG says that no configuration file was found there" \
  contains "$err" "no configuration file was found at $config_path"
root "$folder/portwright-cli" config
check "config without a configuration file exits 1" equals "$status" 1
check "CfgFireWall and CfgIGDNAT answer with failure documents naming the path" \
  equals "$(grep -c "<Description>Cannot load $config_path: there is no such file" <<<"$out")" 2
check "config without a configuration file still changes nothing" equals "$(state)" "$before"
root "$folder/portwright-cli" keep
check "keep without a configuration file exits 2" equals "$status" 2
check "keep names the path" contains "$err" "$config_path"
root "$folder/portwright-cli" plan config
check "plan without a configuration file exits 2" equals "$status" 2
check "plan names the path" contains "$err" "$config_path"
root "$folder/portwright-cli" --folder /no/such/folder config
check "a folder that does not exist is no success" equals "$status" 1
check "a folder that does not exist changes nothing" equals "$(state)" "$before"

# A file whose root is not <Quorvel> is no configuration file: nothing changes (the firewall is
# not switched on), and every operation that reads it answers with the failure document.
cat >"$config_path" <<'XML'
<Configuration><FwOpenPort>
  <Line><Name>Web</Name><Port>8080</Port><Protocol>TCP</Protocol><Scope>all</Scope></Line>
</FwOpenPort></Configuration>
XML
root "$folder/portwright" CONFIG
check "CONFIG with another root element exits 1" equals "$status" 1
check "CONFIG with another root element changes nothing" equals "$(state)" "$before"
check "CONFIG with another root element creates no firewall store" not_exists "$store"
check "CONFIG says it is not a configuration file" \
  contains "$err" "not a configuration file: its root element is <Configuration>, not <Quorvel>"
root "$folder/portwright-cli" config
check "config with another root element exits 1" equals "$status" 1
check "the four operations that read it answer with the failure document" \
  equals "$(grep -c "<Description>Cannot load $config_path: not a configuration file" <<<"$out")" 4
check "config with another root element still changes nothing" equals "$(state)" "$before"
rm -f "$config_path"

# 2. Without the rights: nothing of the firewall changes and its documents are failures.
cat >"$config_path" <<'XML'
<Quorvel>
  <FwAuthorizedApplication>
    <Line><Name>Service</Name><ProcessImageFileName>%Target%/service</ProcessImageFileName>
      <Scope>all</Scope></Line>
  </FwAuthorizedApplication>
  <FwOpenPort>
    <Line><Name>SSH</Name><Port>22</Port><Protocol>TCP</Protocol><Scope>all</Scope></Line>
    <Line><Name>Web</Name><Port>8080</Port><Protocol>TCP</Protocol><Scope>all</Scope></Line>
  </FwOpenPort>
</Quorvel>
XML
chmod 644 "$config_path"
for who in nobody no_net_admin; do
  before=$(ruleset; cat "$store" 2>/dev/null)
  $who "$folder/portwright-cli" config
  check "$who: config exits 1" equals "$status" 1
  check "$who: the firewall is left as it was" equals "$(ruleset; cat "$store" 2>/dev/null)" "$before"
  check "$who: EnableUPNPService, ClearFireWall and CfgFireWall are failure documents" \
    equals "$(grep -c '<Description>access denied: ' <<<"$out")" 3
  check "$who: the failure says what to do" contains "$out" "run Portwright as root"
  check "$who: FireWallConfig is not recorded" \
    equals "$(status_value Network/FireWallConfig)" ""
  $who "$folder/portwright" CONFIG
  check "$who: CONFIG exits 1" equals "$status" 1
  check "$who: CONFIG leaves the firewall as it was" \
    equals "$(ruleset; cat "$store" 2>/dev/null)" "$before"
done

# Configured as root, the firewall is on; CLEAR without the rights takes nothing away.
lab_listen "$LAB_LAN_NS" 9000 service "$folder/service" || exit 1
service_pid=$!
root "$folder/portwright" CONFIG
check "CONFIG as root exits 0" equals "$status" 0
check "CONFIG as root opens TCP 8080" set_has open_ports_tcp_any 8080
check "the authorized service is reachable" reachable "$LAB_GW_NS" "$LAB_LAN_IP" 9000
configured=$(ruleset; cat "$store")
for who in nobody no_net_admin; do
  $who "$folder/portwright" CLEAR
  check "$who: CLEAR exits 1" equals "$status" 1
  check "$who: CLEAR takes nothing away" equals "$(ruleset; cat "$store")" "$configured"
done

# 3. A program whose file was deleted: CONFIG says so, CLEAR removes it all the same.
kill "$service_pid" 2>/dev/null
rm -f "$folder/service"
root "$folder/portwright" CONFIG
check "CONFIG with the program's file gone still exits 0" equals "$status" 0
check "CONFIG says that the program's file does not exist" \
  contains "$err" "FwAuthorizedApplication line 1 \"Service\": authorized the program $folder/service, whose file does not exist"
root "$folder/portwright-cli" query-firewall
check "the program is authorized" contains "$out" "<ProcessImageFileName>$folder/service<"
root "$folder/portwright" CLEAR
check "CLEAR exits 0" equals "$status" 0
check "CLEAR passes nothing over" eval '! grep -q "passed over" <<<"$err"'
root "$folder/portwright-cli" query-firewall
check "CLEAR removed the program whose file was deleted" \
  eval '! grep -q "<ProcessImageFileName>$folder/service<" <<<"$out"'

# 4. A kernel table that no store describes: the query says so.
mv "$store" "$work/firewall.xml.away"
root "$folder/portwright-cli" query-firewall
check "a query without a store still exits 0" equals "$status" 0
check "the query tells of the table that no store describes" \
  contains "$err" "the kernel holds the table inet portwright, but there is no firewall store /var/lib/portwright/firewall.xml"
mv "$work/firewall.xml.away" "$store"

# 5. A mapping that the gateway refuses: the line is named on standard error.
cat >"$config_path" <<'XML'
<Quorvel>
  <InternetGatewayDeviceNAT>
    <Line><Name>Web</Name><ExternalPort>8080</ExternalPort><Protocol>TCP</Protocol>
      <InternalPort>8080</InternalPort></Line>
    <Line><Name>Low</Name><ExternalPort>80</ExternalPort><Protocol>TCP</Protocol>
      <InternalPort>80</InternalPort></Line>
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
root "$folder/portwright-cli" config-gateway
check "a refused mapping is a failure" equals "$status" 1
check "the refused mapping's line is named" \
  contains "$err" "CfgIGDNAT: InternetGatewayDeviceNAT line 2 \"Low\", external port 80 TCP: AddPortMapping failed"
root "$folder/portwright-cli" clear-gateway

# 6. A step passed over: every document says OK, the exit status says that not everything was
# done (3), for the modes, the CLI and plan alike.
cat >"$config_path" <<'XML'
<Quorvel>
  <FwOpenPort>
    <Line><Name>SSH</Name><Port>22</Port><Protocol>TCP</Protocol><Scope>all</Scope></Line>
    <Line><Name>Typo</Name><Port>80abc</Port><Protocol>TCP</Protocol><Scope>all</Scope></Line>
  </FwOpenPort>
</Quorvel>
XML
root "$folder/portwright-cli" plan config-firewall
check "plan predicts the passed-over step: exit 3" equals "$status" 3
root "$folder/portwright-cli" config-firewall
check "config-firewall with a step passed over exits 3" equals "$status" 3
check "its document says OK" contains "$out" "<Result>OK</Result>"
check "the step passed over is told with its line" \
  contains "$err" "CfgFireWall: FwOpenPort line 2 \"Typo\": passed over"
root "$folder/portwright" CONFIG
check "CONFIG with a step passed over exits 3" equals "$status" 3
root "$folder/portwright" CLEAR
check "CLEAR with a step passed over exits 3" equals "$status" 3
check "CLEAR tells the step it passed over" contains "$err" "ClearFireWall: FwOpenPort line 2"

lab_summary
