#!/usr/bin/env bash
# The Debian package as an administrator meets it, on the lab's LAN host: installed with dpkg,
# a configuration put beside the programs, CONFIG against the lab's real gateway, QUERY, CLEAR,
# then removed and purged. All of it inside the test's own network namespaces and a mount
# namespace whose root is an overlay of the machine's file system: the package, dpkg's
# database and everything the programs write land in the overlay's upper layer, which goes
# away with the namespace. The machine itself is never installed to.
# usage: deb_in_lab_test.sh DEB VERSION
set -uo pipefail
deb=$1 version=$2
source "$(dirname "$0")/../support/lab.sh"

# --- inside the LAN host's mount namespace, over the overlay ---------------------------------
if [[ ${PW_DEB_INSIDE:-} == 1 ]]; then
  source "$root/scripts/lab-host.sh"
  overlay=$work/overlay merged=$work/overlay/merged
  mount -t tmpfs tmpfs "$overlay" || exit 1
  mkdir -p "$overlay/upper" "$overlay/work" "$merged"
  mount -t overlay overlay \
    -o "lowerdir=/,upperdir=$overlay/upper,workdir=$overlay/work" "$merged" || exit 1
  for dir in proc sys dev; do mount --rbind "/$dir" "$merged/$dir" || exit 1; done
  # A /run of its own: no systemd is running there, so the package's scripts leave the
  # machine's systemd alone.
  mount -t tmpfs tmpfs "$merged/run" && mount -t tmpfs tmpfs "$merged/tmp" || exit 1
  cp "$deb" "$merged/tmp/portwright.deb"
  # A command as root of the overlay; what it says goes to the log, shown when a check fails.
  root_out() { chroot "$merged" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
  in_root() { root_out "$@" >>"$work/inside.log" 2>&1; }
  programs=/usr/libexec/portwright

  check "dpkg installs the package" in_root dpkg -i /tmp/portwright.deb
  check "portwright-cli on the PATH is the package's version" \
    equals "$(root_out portwright-cli --version)" "portwright-cli $version"
  check "the programs are in their own folder, linked from /usr/bin" \
    equals "$(readlink -f "$merged/usr/bin/portwright")" "$merged$programs/portwright"
  check "man finds the pages" in_root man -w portwright-cli IPPortConfig.xml portwright
  check "bash completion is installed" \
    test -s "$merged/usr/share/bash-completion/completions/portwright-cli"
  check "the desktop entry starts the window through pkexec" \
    grep -qx "Exec=pkexec $programs/portwright" "$merged/usr/share/applications/portwright.desktop"
  check "installing enabled no unit" \
    eval '[[ -z $(find "$merged/etc/systemd" -name "portwright*" 2>/dev/null) ]]'
  check "installing configured nothing" test ! -e "$merged$programs/IPPortConfig.xml"
  check "installing changed no firewall" eval '! nft list table inet portwright >/dev/null 2>&1'

  # The administrator's configuration, as the README says: the examples, then the file edited.
  cp "$merged/usr/share/doc/portwright/examples/Kessamund.xml" "$merged$programs/"
  cat >"$merged$programs/IPPortConfig.xml" <<'XML'
<Quorvel>
  <FwOpenPort>
    <Line><Name>Web</Name><Port>8080</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
  </FwOpenPort>
  <InternetGatewayDeviceNAT>
    <Line><Name>Web</Name><ExternalPort>8080</ExternalPort><Protocol>TCP</Protocol>
      <InternalClient>this host</InternalClient><InternalPort>8080</InternalPort></Line>
  </InternetGatewayDeviceNAT>
</Quorvel>
XML
  check "check finds nothing to say" in_root portwright-cli check
  check "plan config predicts no failure" in_root portwright-cli plan config
  check "CONFIG exits 0" in_root portwright CONFIG
  check "the gateway maps 8080 to the LAN host" \
    equals "$(upnpc -l 2>/dev/null | grep -oE 'TCP +8080->[0-9.]+:8080' | tr -s ' ')" \
    "TCP 8080->$LAB_LAN_IP:8080"
  check "the firewall's store is under the package's /var/lib/portwright" \
    test -s "$merged/var/lib/portwright/firewall.xml"
  check "the status file records the gateway" grep -q '<IGDConfig>Y</IGDConfig>' \
    "$merged$programs/Kessamund.xml"
  check "the internet host reaches the LAN host's web port through the gateway" \
    reachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080
  check "QUERY exits 0" in_root portwright QUERY
  check "CLEAR exits 0" in_root portwright CLEAR
  check "CLEAR removed the mapping" equals "$(upnpc -l 2>/dev/null | grep -c 'TCP *8080->')" 0
  check "the internet host no longer reaches the web port" \
    unreachable "$LAB_INET_NS" "$LAB_GW_EXT_IP" 8080

  check "dpkg removes the package" in_root dpkg -r portwright
  check "the programs are gone" test ! -e "$merged$programs/portwright-cli"
  check "the links are gone" test ! -L "$merged/usr/bin/portwright-cli"
  check "removing keeps the administrator's configuration" test -s "$merged$programs/IPPortConfig.xml"
  check "removing keeps the firewall's store" test -s "$merged/var/lib/portwright/firewall.xml"
  check "dpkg purges the package" in_root dpkg -P portwright
  check "purging removes the store's folder" test ! -e "$merged/var/lib/portwright"
  ((failed == 0)) || { echo "--- what the commands said:"; cat "$work/inside.log"; }
  lab_summary
  exit
fi

# --- outside --------------------------------------------------------------------------------
if [[ ! -s $deb ]]; then
  # scripts/test builds it (scripts/build-deb) before the tests run.
  lab_unavailable "no package at $deb: run scripts/build-deb first"
fi
command -v dpkg >/dev/null || lab_unavailable "no dpkg here"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
  lab_unavailable "no overlay file system"
before=$(ls -d /usr/libexec/portwright /var/lib/portwright 2>/dev/null; dpkg-query -W portwright 2>/dev/null)
lab_begin deb
lab_listen "$LAB_LAN_NS" 8080 web || exit 1
mkdir -p "$work/overlay"
export work deb version LAB_INET_NS LAB_GW_EXT_IP LAB_LAN_IP PW_DEB_INSIDE=1
ip netns exec "$LAB_LAN_NS" unshare --mount --propagation private bash "$0" "$deb" "$version"
inside=$?
unset PW_DEB_INSIDE
check "every step inside the overlay passed" equals "$inside" 0
check "the machine itself has no package, programs or store more than before" \
  equals "$(ls -d /usr/libexec/portwright /var/lib/portwright 2>/dev/null; dpkg-query -W portwright 2>/dev/null)" "$before"
check "the overlay went with its namespace" eval '! mountpoint -q "$work/overlay"'
lab_summary
