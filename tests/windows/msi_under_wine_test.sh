#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix whose wineserver runs on the lab's LAN
# host: msiexec /i installs the programs and the Start-menu shortcut; the installed
# portwright-cli.exe maps the edited IPPortConfig.xml's lines on miniupnpd, with a real
# connection through a mapping; a newer package (the same one with a new product code)
# replaces the installed one and keeps the user's two files; the README's schtasks line
# registers the keep task; msiexec /x removes the programs, the shortcut and the task and keeps
# the edited IPPortConfig.xml and the status file.
# That an upgrade keeps the task is read from the package (package_test.py): Wine removes the
# old version with "msiexec /i {product} REMOVE=ALL" and never sets UPGRADINGPRODUCTCODE, so
# under Wine an upgrade deletes the task as an uninstall does.
# Wine's msiexec makes the program data folder but applies no MsiLockPermissionsEx list: the
# folder shows the Unix owner (the prefix's user, an administrator) and its mode bits, as every
# folder Wine gave no list of its own; package_test.py reads the list from the package.
# usage: msi_under_wine_test.sh MSI PORTWRIGHT-CLI.EXE (the one built, to tell a stale package)
set -uo pipefail
msi=$1 built_cli=$2
source "$(dirname "$0")/../support/lab.sh"
command -v wine >/dev/null || lab_unavailable "Wine is not installed"
[[ -f $msi ]] || { echo "FAILED: no installer at $msi (run scripts/build-windows)"; exit 1; }
lab_before_down() { [[ -n ${LAB_LAN_NS:-} ]] && on_lan wineserver -k >/dev/null 2>&1; }
lab_begin msi

# No Mono or Gecko, and no menu entries or file associations written into $HOME.
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=d;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
on_lan wineserver -p </dev/null >/dev/null 2>&1 || { echo "wineserver did not start"; exit 1; }
on_lan timeout 120 wineboot -i </dev/null >/dev/null 2>&1
# In the session that made the prefix, Wine's Task Scheduler service stays start-pending (its
# service host is never started), so schtasks fails; the prefix's next session has it.
on_lan wineserver -k >/dev/null 2>&1
on_lan wineserver -p </dev/null >/dev/null 2>&1 ||
  { echo "wineserver did not start again"; exit 1; }

drive=$WINEPREFIX/drive_c
installed="$drive/Program Files/Portwright"
task_file="$drive/windows/system32/tasks/Portwright keep"
win_path() { local path=${1//\//\\}; echo "Z:$path"; }
# wine COMMAND...: on the LAN host, output into $work/out and $work/err, the exit status (cut to
# 8 bits by Wine) in $status.
run() {
  on_lan timeout 120 wine "$@" </dev/null >"$work/out" 2>"$work/err"
  status=$?
}
# cli COMMAND: the installed portwright-cli.exe, as run(); each run's status and output also go
# into $work/cli.log, shown when a check failed.
cli() {
  run 'C:\Program Files\Portwright\portwright-cli.exe' "$@"
  { echo "--- portwright-cli.exe $*: exit $status; standard output:"; cat "$work/out"
    echo "--- standard error:"; cat "$work/err"; } >>"$work/cli.log"
}
present() { [[ -e $1 ]] || { echo "  missing: $1"; return 1; }; }
absent() { [[ ! -e $1 ]] || { echo "  still there: $1"; return 1; }; }
same_file() { cmp -s "$1" "$2" || { echo "  $1 changed:"; diff "$2" "$1" | head -20; return 1; }; }
shortcut() { find "$drive" -path '*/Start Menu/Programs/Portwright/Portwright.lnk' 2>/dev/null; }
product_code() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}'
}
registered() { on_lan wine reg query \
  "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" </dev/null >/dev/null 2>&1; }
unregistered() { ! registered "$1"; }

programs=(portwright.exe portwright-cli.exe README.txt portwright-keep-task.xml
  licences/pugixml.txt licences/curl.txt licences/mingw-w64-runtime.txt)

# scripts/build-windows makes the package, the build does not: one made before the programs were
# last built would test what they were then.
made_after_build() {
  [[ $msi -nt $built_cli ]] ||
    { echo "  the package is older than the portwright-cli.exe built: run scripts/build-windows"
      return 1; }
}
check "the package is made from the programs as built" made_after_build

# --- Install -------------------------------------------------------------------------------------
run msiexec /i "$(win_path "$msi")" /qn /l*v "$(win_path "$work/install.log")"
check "msiexec /i succeeds" equals "$status" 0
for file in "${programs[@]}" IPPortConfig.xml Kessamund.xml; do
  check "installed: $file" present "$installed/$file"
done
check "the Start-menu shortcut is there" test -n "$(shortcut)"
check "the product is registered" registered "$(product_code "$msi")"
check "the program data folder is made" test -d "$drive/ProgramData/Portwright"
event_source() { on_lan wine reg query \
  "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Portwright" \
  /v TypesSupported </dev/null 2>/dev/null | grep -q "0x7"; }
check "the Event Log source is registered" event_source

# --- The installed command-line program against the lab's gateway --------------------------------
folder=$installed
# The example as installed maps nothing.
cli config-gateway
check "config-gateway with the unedited example exits 0" equals "$status" 0
check "the unedited example maps nothing" equals "$(mappings)" ""
cat >"$installed/IPPortConfig.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Quorvel>
  <InternetGatewayDeviceNAT>
    <Line><Name>Gäste-Web €</Name><ExternalPort>8080</ExternalPort><Protocol>TCP</Protocol>
      <InternalClient>this PC</InternalClient><InternalPort>8080</InternalPort></Line>
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
lab_listen "$LAB_LAN_NS" 8080 web || exit 1
cli config-gateway
check "config-gateway exits 0" equals "$status" 0
check "config-gateway answers OK" grep -q "<Result>OK</Result>" "$work/out"
check "the gateway maps the line to the LAN host" equals "$(mappings)" \
  "TCP 8080->$LAB_LAN_IP:8080 "
check "the internet host reaches the LAN web port through the mapping" \
  reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
check "the gateway record in the folder the package made holds the mapping" \
  grep -q 8080 "$drive/ProgramData/Portwright/gateway.xml"
check "the status file records the gateway" equals "$(status_value Network/IGDConfig)" Y
check "the status file records this host" equals "$(status_value Network/LocalIP)" "$LAB_LAN_IP"
cli query-gateway
check "query-gateway prints the non-ASCII name as UTF-8" grep -q "Gäste-Web €" "$work/out"
if ((failed)); then cat "$work/cli.log"; fi
cp "$installed/IPPortConfig.xml" "$work/config.saved"
cp "$installed/Kessamund.xml" "$work/status.saved"

# --- Upgrade: the same package under a new product code is a newer build of it -------------------
twin=$work/portwright-twin.msi
cp "$msi" "$twin"
old_code=$(product_code "$msi")
new_code={$(cat /proc/sys/kernel/random/uuid | tr a-z A-Z)}
msibuild "$twin" -q "UPDATE Property SET Value = '$new_code' WHERE Property = 'ProductCode'"
run msiexec /i "$(win_path "$twin")" /qn /l*v "$(win_path "$work/upgrade.log")"
check "msiexec /i of the newer package succeeds" equals "$status" 0
check "the newer package replaced the installed one" unregistered "$old_code"
check "the newer package is registered" registered "$new_code"
check "the upgrade keeps the edited IPPortConfig.xml" \
  same_file "$installed/IPPortConfig.xml" "$work/config.saved"
check "the upgrade keeps the status file" same_file "$installed/Kessamund.xml" "$work/status.saved"
for file in "${programs[@]}"; do
  check "after the upgrade: $file" present "$installed/$file"
done

# --- The keep task, registered with the README's line --------------------------------------------
line=$(grep -o 'schtasks /create .*' "$installed/README.txt" | tr -d '\r')
check "the README gives the line" contains "$line" '/tn "Portwright keep" /xml'
# As typed at a Command Prompt: cmd expands %ProgramFiles% and reads the quotes.
printf '@%s\r\n' "$line" >"$work/register.cmd"
run cmd /c "$(win_path "$work/register.cmd")"
check "the README's schtasks line succeeds" equals "$status" 0
((status == 0)) || cat "$work/register.cmd" "$work/out" "$work/err"
check "the task is registered" present "$task_file"

# --- Uninstall -----------------------------------------------------------------------------------
run msiexec /x "$new_code" /qn /l*v "$(win_path "$work/uninstall.log")"
check "msiexec /x succeeds" equals "$status" 0
for file in "${programs[@]}"; do
  check "uninstalled: $file" absent "$installed/$file"
done
check "the Start-menu shortcut is gone" equals "$(shortcut)" ""
check "the task is deleted" absent "$task_file"
check "the product is no longer registered" unregistered "$new_code"
check "the edited IPPortConfig.xml stays" \
  same_file "$installed/IPPortConfig.xml" "$work/config.saved"
check "the status file stays" same_file "$installed/Kessamund.xml" "$work/status.saved"

if ((failed)); then
  for log in install upgrade uninstall; do
    [[ -f $work/$log.log ]] || continue
    echo "--- the end of msiexec's $log log"
    tr -d '\r' <"$work/$log.log" | tail -n 15
  done
fi
lab_summary
