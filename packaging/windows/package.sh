#!/usr/bin/env bash
# Makes the Windows download from a build: DIST/portwright-windows-x64.zip (a folder
# "portwright") and DIST/portwright-windows-x64.msi, with the same files:
#   portwright.exe, portwright-cli.exe (stripped), IPPortConfig.xml (the Windows example),
#   Kessamund.xml, README.txt, portwright-keep-task.xml, licences/*.txt
# Text files get Windows line ends; the task file is UTF-16, as Task Scheduler writes it.
# scripts/build-windows runs it.
# usage: package.sh BUILD_DIR DIST_DIR PUGIXML_LICENCE CURL_LICENCE RUNTIME_LICENCE
set -euo pipefail
readonly here=$(cd "$(dirname "$0")" && pwd)
readonly root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
dist=$(cd "$2" && pwd)
declare -A licences=([pugixml]=$3 [curl]=$4 [mingw-w64-runtime]=$5)
readonly triple=x86_64-w64-mingw32

say() { echo "package: $*" >&2; }
die() { say "$*"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "no project version in $build/CMakeCache.txt"
icon=$build/src/app/resources/portwright.ico
[[ -f $icon ]] || die "$icon was not built"

# Windows line ends; a file that has them already is left as it is.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }

stage=$dist/portwright
rm -rf "$dist"
mkdir -p "$stage/licences"
for exe in portwright portwright-cli; do
  [[ -f $build/src/app/$exe.exe ]] || die "$build/src/app/$exe.exe was not built"
  "$triple-strip" -o "$stage/$exe.exe" "$build/src/app/$exe.exe"
done
crlf "$here/IPPortConfig.xml" "$stage/IPPortConfig.xml"
crlf "$root/examples/Kessamund.xml" "$stage/Kessamund.xml"
sed "s/@VERSION@/$version/" "$here/README.txt" >"$stage/README.txt.lf"
crlf "$stage/README.txt.lf" "$stage/README.txt"
rm "$stage/README.txt.lf"
{
  printf '\xff\xfe'
  sed '1s/encoding="UTF-8"/encoding="UTF-16"/; s/\r$//; s/$/\r/' "$here/portwright-keep-task.xml" |
    iconv -f UTF-8 -t UTF-16LE
} >"$stage/portwright-keep-task.xml"
for name in "${!licences[@]}"; do
  [[ -s ${licences[$name]} ]] || die "no licence text for $name at ${licences[$name]}"
  crlf "${licences[$name]}" "$stage/licences/$name.txt"
done

(cd "$dist" && zip -q -r -X portwright-windows-x64.zip portwright)

msi=$dist/portwright-windows-x64.msi
# wixl takes only paths relative to the folder it runs in.
(cd "$stage" && wixl -a x64 -D Version="$version" \
  -D Icon="$(realpath --relative-to="$stage" "$icon")" -o "$msi" "$here/portwright.wxs")
# 400 = 256 (64-bit) + 16 (permanent: an uninstall leaves the file) + 128 (never overwrite: an
# upgrade or reinstall keeps the file that is there). wixl drops both of the latter attributes.
for component in UserConfig UserStatus; do
  msibuild "$msi" -q "UPDATE Component SET Attributes = 400 WHERE Component = '$component'"
done
# The program data folder gets a protected list of its own, not what ProgramData hands down
# (there Users may add files): SYSTEM and Administrators full control, Users read, owned by
# the Administrators group. wixl has no element for it; Windows Installer 5 applies the
# MsiLockPermissionsEx table when CreateFolders makes or finds the folder.
readonly data_folder_list='O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'
msibuild "$msi" -q "CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \
\`LockObject\` CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, \`SDDLText\` LONGCHAR NOT NULL, \
\`Condition\` CHAR(255) PRIMARY KEY \`MsiLockPermissionsEx\`)"
msibuild "$msi" -q "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \
\`Table\`, \`SDDLText\`) VALUES ('DataFolderList', 'DataFolder', 'CreateFolder', '$data_folder_list')"
# The event source's message file names %SystemRoot%: an expandable string ("#%" in the Registry
# table), which wixl writes as a plain one.
msibuild "$msi" -q "UPDATE Registry SET Value = \
'#%SystemRoot%\\Microsoft.NET\\Framework64\\v4.0.30319\\EventLogMessages.dll' \
WHERE Name = 'EventMessageFile'"
# Packages are built with a new product code each time, so a rebuild of the same version must
# count as newer than the installed one (VersionMaxInclusive, 512), or both would be installed
# side by side.
# Attributes is part of the Upgrade table's key, so the row is written anew.
# column VALUE TABLE: the value in the row whose first column is VALUE (msiinfo export: CRLF,
# tab separated).
column() {
  msiinfo export "$msi" "$3" | tr -d '\r' | awk -F'\t' -v key="$1" -v n="$2" '$1 == key {print $n}'
}
upgrade_code=$(column UpgradeCode 2 Property)
msibuild "$msi" -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'"
msibuild "$msi" -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) \
VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
# The old version goes first, then the new one is installed: the user's files stay through the
# removal (permanent) and are not replaced by the installation (never overwritten). wixl puts
# RemoveExistingProducts at either end of the sequence from one run to the next.
sequence() { column "$1" 3 InstallExecuteSequence; }
msibuild "$msi" -q "UPDATE InstallExecuteSequence SET Sequence = \
$(($(sequence InstallValidate) + 1)) WHERE Action = 'RemoveExistingProducts'"
(($(sequence InstallValidate) < $(sequence RemoveExistingProducts) &&
  $(sequence RemoveExistingProducts) < $(sequence InstallInitialize) &&
  $(sequence DeleteKeepTask) < $(sequence RemoveFiles))) ||
  die "the installer's actions are out of order"
[[ $(column DataFolderList 4 MsiLockPermissionsEx) == "$data_folder_list" ]] ||
  die "the program data folder's access list is not in the package"
kept="$(column UserConfig 4 Component) $(column UserStatus 4 Component)"
[[ $kept == "400 400" ]] || die "the user's files are not kept (component attributes $kept)"
rm -rf "$stage"
say "done: $dist/portwright-windows-x64.zip and portwright-windows-x64.msi ($version)"
