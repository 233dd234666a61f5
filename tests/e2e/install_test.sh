#!/usr/bin/env bash
# `cmake --install` into a scratch root: the programs in their own folder with links in bin,
# the examples, the desktop entry and the firewall's boot unit.
# usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
root=$(mktemp -d /tmp/portwright-install.XXXXXX)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr/local >/dev/null || exit 1
prefix=$root/usr/local
passed=0 failed=0
check() {
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}
check "portwright in its own folder" test -x "$prefix/libexec/portwright/portwright"
check "portwright-cli beside it" test -x "$prefix/libexec/portwright/portwright-cli"
for program in portwright portwright-cli; do
  check "bin/$program links to the program's folder" \
    test "$(readlink "$prefix/bin/$program")" = "/usr/local/libexec/portwright/$program"
done
check "example configuration" python3 -c "import sys, xml.etree.ElementTree as t; t.parse(sys.argv[1])" "$prefix/share/doc/Portwright/examples/IPPortConfig.xml"
check "example status file" test -s "$prefix/share/doc/Portwright/examples/Kessamund.xml"
check "desktop entry starts the window through pkexec" \
  grep -qx 'Exec=pkexec /usr/local/libexec/portwright/portwright' \
  "$prefix/share/applications/portwright.desktop"
policy=$prefix/share/polkit-1/actions/org.portwright.window.policy
check "polkit policy lets pkexec run that program, with its window, for an administrator" \
  python3 - "$policy" /usr/local/libexec/portwright/portwright <<'PY'
import sys, xml.etree.ElementTree as t
action = t.parse(sys.argv[1]).getroot().find("action")
notes = {a.get("key"): a.text for a in action.findall("annotate")}
assert notes["org.freedesktop.policykit.exec.path"] == sys.argv[2], notes
assert notes["org.freedesktop.policykit.exec.allow_gui"] == "true", notes
assert all(d.text == "auth_admin" for d in action.find("defaults")), "asks every time"
PY
check "man pages" test -s "$prefix/share/man/man8/portwright-cli.8" -a -s "$prefix/share/man/man5/IPPortConfig.xml.5"
check "bash completion" test -s "$prefix/share/bash-completion/completions/portwright-cli"
check "boot unit restores the ruleset beside the store" \
  grep -q 'nft -j -f /var/lib/portwright/ruleset.nft' \
  "$prefix/lib/systemd/system/portwright-firewall.service"
units=$prefix/lib/systemd/system
check "keep service runs one pass of the installed CLI" \
  grep -qx 'ExecStart=/usr/local/libexec/portwright/portwright-cli keep' "$units/portwright-keep.service"
check "keep service is a oneshot" grep -qx 'Type=oneshot' "$units/portwright-keep.service"
check "keep timer runs the keep service after boot and then again" \
  eval 'grep -q "^OnBootSec=" "$units/portwright-keep.timer" &&
        grep -q "^OnUnitActiveSec=" "$units/portwright-keep.timer" &&
        grep -qx "Unit=portwright-keep.service" "$units/portwright-keep.timer"'
check "watch service runs keep --watch" \
  grep -qx 'ExecStart=/usr/local/libexec/portwright/portwright-cli keep --watch' \
  "$units/portwright-watch.service"
# A prefix named at install time, not the one the build was configured with, reaches the units.
DESTDIR=$root/other cmake --install "$build" --prefix /opt/pw >/dev/null || exit 1
other=$root/other/opt/pw
check "the other prefix's programs are in their own folder" test -x "$other/libexec/portwright/portwright-cli"
check "the other prefix's link names its own program" \
  test "$(readlink "$other/bin/portwright-cli")" = "/opt/pw/libexec/portwright/portwright-cli"
check "the other prefix's keep service runs its own CLI" \
  grep -qx 'ExecStart=/opt/pw/libexec/portwright/portwright-cli keep' \
  "$other/lib/systemd/system/portwright-keep.service"
check "the other prefix's watch service runs its own CLI" \
  grep -qx 'ExecStart=/opt/pw/libexec/portwright/portwright-cli keep --watch' \
  "$other/lib/systemd/system/portwright-watch.service"
check "the other prefix's desktop entry and policy name its own program" \
  eval 'grep -q "pkexec /opt/pw/libexec/portwright/portwright$" "$other/share/applications/portwright.desktop" &&
        grep -q ">/opt/pw/libexec/portwright/portwright<" "$other/share/polkit-1/actions/org.portwright.window.policy"'
check "no unit of the other prefix names /usr/local" \
  eval '! grep -rq /usr/local "$other/lib/systemd/system"'
# Installing enables nothing: no unit is linked into a .wants or .requires folder.
check "no unit is enabled by the install" \
  test -z "$(find "$root" \( -name '*.wants' -o -name '*.requires' \) -print)"
echo "$passed passed, $failed failed"
((failed == 0))
