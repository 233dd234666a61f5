#!/usr/bin/python3
"""The Windows download as built by scripts/build-windows, read with msitools and unzip
(no Windows program runs): the zip and the MSI carry the same files; the user's two files are
kept through upgrades and uninstalls, everything else goes; the Start-menu shortcut; the
uninstall's removal of the scheduled task; the example configuration maps nothing as it
stands; the task file runs `keep` from the folder the MSI installs to; the README's version.

usage: package_test.py DIST_DIR VERSION
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

failures = []


def check(what, got, expected):
    if got == expected:
        print(f"ok: {what}")
    else:
        print(f"FAILED: {what}: got {got!r}, expected {expected!r}")
        failures.append(what)


def msi_table(msi, table):
    """The rows of an MSI table as dicts by column name (msiinfo export: CRLF, tab separated,
    then a line of column types and one naming the table)."""
    text = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, text=True,
                          check=True).stdout.replace("\r", "")
    lines = text.split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def files_under(folder):
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return found


EXPECTED_FILES = sorted([
    "portwright.exe", "portwright-cli.exe", "IPPortConfig.xml", "Kessamund.xml", "README.txt",
    "portwright-keep-task.xml", "licences/pugixml.txt", "licences/curl.txt",
    "licences/mingw-w64-runtime.txt",
])
TASK = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"


def check_contents(files, version):
    check("the package's files", sorted(files), EXPECTED_FILES)
    for name in EXPECTED_FILES:
        if name.endswith((".txt", ".xml")) and name != "portwright-keep-task.xml":
            text = files.get(name, b"")
            check(f"{name} has Windows line ends",
                  text.count(b"\n") == text.count(b"\r\n") and text.count(b"\n") > 0, True)
    check("pugixml's licence", b"Arseny Kapoulkine" in files.get("licences/pugixml.txt", b""),
          True)
    check("curl's licence", b"Daniel Stenberg" in files.get("licences/curl.txt", b""), True)
    check("the threads library's licence",
          b"winpthreads" in files.get("licences/mingw-w64-runtime.txt", b""), True)
    readme = files.get("README.txt", b"").decode("utf-8")
    check("README names the version", f"Portwright {version} for Windows" in readme, True)
    check("README has no placeholder left", "@VERSION@" in readme, False)
    check("README gives the task's schtasks line",
          'schtasks /create /tn "Portwright keep" /xml '
          '"%ProgramFiles%\\Portwright\\portwright-keep-task.xml"' in readme, True)

    # The example changes nothing as it stands: no live line in any section.
    config_text = files.get("IPPortConfig.xml", b"").decode("utf-8")
    config = ET.fromstring(config_text)
    check("example's sections", [child.tag for child in config],
          ["FwAuthorizedApplication", "FwOpenPort", "InternetGatewayDeviceNAT"])
    check("example has no live line", [e.tag for e in config.iter("Line")], [])
    check("example shows Windows paths", "C:\\Games\\Server\\gameserver.exe" in config_text
          and "%Target%\\tool.exe" in config_text, True)
    ET.fromstring(files.get("Kessamund.xml", b""))

    task_bytes = files.get("portwright-keep-task.xml", b"")
    check("task file is UTF-16 with its byte order mark", task_bytes[:2], b"\xff\xfe")
    task_text = task_bytes[2:].decode("utf-16-le")
    check("task file declares UTF-16", task_text.startswith(
        '<?xml version="1.0" encoding="UTF-16"?>'), True)
    task = ET.fromstring(task_bytes)
    check_task(task)


def check_task(task):
    triggers = task.find(f"{TASK}Triggers")
    kinds = [t.tag.replace(TASK, "") for t in triggers]
    check("task triggers", kinds, ["BootTrigger", "TimeTrigger"])
    for trigger in triggers:
        check(f"{trigger.tag.replace(TASK, '')} enabled", trigger.findtext(f"{TASK}Enabled"),
              "true")
    boot = triggers.find(f"{TASK}BootTrigger")
    check("boot trigger's delay", boot.findtext(f"{TASK}Delay"), "PT1M")
    time = triggers.find(f"{TASK}TimeTrigger")
    repetition = time.find(f"{TASK}Repetition")
    check("repeats every 5 minutes", repetition.findtext(f"{TASK}Interval"), "PT5M")
    check("repeats without end", repetition.find(f"{TASK}Duration"), None)
    # The schema's sequence: Enabled, StartBoundary, EndBoundary, Repetition, then the
    # trigger's own elements.
    check("time trigger's element order", [e.tag.replace(TASK, "") for e in time],
          ["Enabled", "StartBoundary", "Repetition"])
    check("boot trigger's element order", [e.tag.replace(TASK, "") for e in boot],
          ["Enabled", "Delay"])
    principal = task.find(f"{TASK}Principals/{TASK}Principal")
    check("runs as SYSTEM", principal.findtext(f"{TASK}UserId"), "S-1-5-18")
    actions = task.find(f"{TASK}Actions")
    check("actions run as that principal", actions.get("Context"), principal.get("id"))
    execs = actions.findall(f"{TASK}Exec")
    check("one program started", len(execs), 1)
    check("the program", execs[0].findtext(f"{TASK}Command"),
          '"%ProgramFiles%\\Portwright\\portwright-cli.exe"')
    check("its arguments", execs[0].findtext(f"{TASK}Arguments"), "keep")
    settings = task.find(f"{TASK}Settings")
    for name, value in [("Enabled", "true"), ("MultipleInstancesPolicy", "IgnoreNew"),
                        ("DisallowStartIfOnBatteries", "false"),
                        ("StopIfGoingOnBatteries", "false"), ("StartWhenAvailable", "true"),
                        ("ExecutionTimeLimit", "PT10M")]:
        check(f"task setting {name}", settings.findtext(f"{TASK}{name}"), value)


def check_msi(msi, version):
    properties = {row["Property"]: row["Value"] for row in msi_table(msi, "Property")}
    check("ProductVersion", properties.get("ProductVersion"), version)
    check("ProductName", properties.get("ProductName"), "Portwright")
    check("installs for the machine", properties.get("ALLUSERS"), "1")

    components = {row["Component"]: row for row in msi_table(msi, "Component")}
    # 256: 64-bit; 400 = 256 + 16 (permanent) + 128 (never overwritten).
    attributes = {name: int(row["Attributes"]) for name, row in components.items()}
    check("component attributes", attributes, {
        "Programs": 256, "Documents": 256, "Licences": 256, "UserConfig": 400,
        "UserStatus": 400, "MenuShortcut": 260, "DataFolder": 260, "EventSource": 260})

    directories = {row["Directory"]: row for row in msi_table(msi, "Directory")}
    folder = directories.get("PortwrightFolder", {})
    check("installs into Program Files\\Portwright",
          (folder.get("Directory_Parent"), folder.get("DefaultDir")),
          ("ProgramFiles64Folder", "Portwright"))
    # The program data folder, made by the installer with a protected list of its own: no
    # standard user can make it first, nor write in it.
    data = directories.get("DataFolder", {})
    check("makes ProgramData\\Portwright", (data.get("Directory_Parent"), data.get("DefaultDir")),
          ("CommonAppDataFolder", "Portwright"))
    check("the folder is made by its component",
          [(r["Directory_"], r["Component_"]) for r in msi_table(msi, "CreateFolder")],
          [("DataFolder", "DataFolder")])
    check("and locked: SYSTEM and Administrators full control, Users read, protected",
          [(r["LockObject"], r["Table"], r["SDDLText"])
           for r in msi_table(msi, "MsiLockPermissionsEx")],
          [("DataFolder", "CreateFolder",
            "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)")])
    registry = {(r["Key"], r["Name"]): r for r in msi_table(msi, "Registry")}
    source = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Portwright"
    check("registers the Event Log source Portwright", (
        registry.get((source, "EventMessageFile"), {}).get("Root"),
        registry.get((source, "EventMessageFile"), {}).get("Value"),
        registry.get((source, "TypesSupported"), {}).get("Value")),
        ("2", "#%SystemRoot%\\Microsoft.NET\\Framework64\\v4.0.30319\\EventLogMessages.dll",
         "#7"))
    files = {row["FileName"].split("|")[-1]: row for row in msi_table(msi, "File")}
    cli = files.get("portwright-cli.exe", {})
    check("portwright-cli.exe lies where the task looks for it",
          components.get(cli.get("Component_"), {}).get("Directory_"), "PortwrightFolder")
    for name, component in [("IPPortConfig.xml", "UserConfig"), ("Kessamund.xml", "UserStatus")]:
        check(f"{name} is its component's only file",
              [row["FileName"] for row in files.values() if row["Component_"] == component],
              [name])

    shortcuts = msi_table(msi, "Shortcut")
    check("Start-menu shortcut", [(s["Name"], s["Target"], directories[s["Directory_"]]
                                   ["Directory_Parent"]) for s in shortcuts],
          [("Portwright", "[PortwrightFolder]portwright.exe", "ProgramMenuFolder")])

    actions = {row["Action"]: row for row in msi_table(msi, "CustomAction")}
    check("Programs and Features shows where it is installed, and a help link", (
        actions.get("SetInstallLocation", {}).get("Source"),
        actions.get("SetInstallLocation", {}).get("Target"),
        actions.get("SetHelpLink", {}).get("Source"),
        actions.get("SetHelpLink", {}).get("Target")),
        ("ARPINSTALLLOCATION", "[PortwrightFolder]", "ARPHELPLINK",
         "[PortwrightFolder]README.txt"))
    delete = actions.get("DeleteKeepTask", {})
    check("uninstall deletes the task", delete.get("Target"), '/delete /tn "Portwright keep" /f')
    check("the task is deleted with schtasks", actions.get("FindSchtasks", {}).get("Target"),
          "[System64Folder]schtasks.exe")
    # 50 (program from a property) + 64 (its exit status ignored) + 1024 (deferred) + 2048
    # (as the installer's own account).
    check("deleting the task ignores its outcome, runs deferred as the installer",
          delete.get("Type"), str(50 + 64 + 1024 + 2048))
    sequence = {row["Action"]: row for row in msi_table(msi, "InstallExecuteSequence")}
    condition = 'REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE'
    check("only on an uninstall, not an upgrade", (
        sequence.get("FindSchtasks", {}).get("Condition"),
        sequence.get("DeleteKeepTask", {}).get("Condition")), (condition, condition))
    order = int(sequence["InstallInitialize"]["Sequence"]) < int(
        sequence["FindSchtasks"]["Sequence"]) < int(sequence["DeleteKeepTask"]["Sequence"]) < int(
        sequence["RemoveFiles"]["Sequence"])
    check("the task goes before the files", order, True)
    check("a newer package first removes the installed one, then installs",
          int(sequence["InstallValidate"]["Sequence"]) < int(
              sequence["RemoveExistingProducts"]["Sequence"]) < int(
              sequence["InstallInitialize"]["Sequence"]), True)
    upgrades = {row["ActionProperty"]: row for row in msi_table(msi, "Upgrade")}
    replaced = upgrades.get("WIX_UPGRADE_DETECTED", {})
    # 1 (features migrate) + 512 (the maximum counts): a rebuild of the same version, which
    # has a product code of its own, replaces the installed one.
    check("replaces older versions and a rebuild of this one",
          (replaced.get("VersionMin"), replaced.get("VersionMax"), replaced.get("Attributes")),
          ("", version, "513"))
    newer = upgrades.get("WIX_DOWNGRADE_DETECTED", {})
    check("a newer installed version blocks this one", (
        newer.get("VersionMin"), newer.get("Attributes")), (version, "2"))


def main():
    dist, version = sys.argv[1:3]
    msi = os.path.join(dist, "portwright-windows-x64.msi")
    with tempfile.TemporaryDirectory(prefix="portwright-package.") as work:
        with zipfile.ZipFile(os.path.join(dist, "portwright-windows-x64.zip")) as z:
            check("the zip holds one folder", sorted({n.split("/")[0] for n in z.namelist()}),
                  ["portwright"])
            z.extractall(os.path.join(work, "zip"))
        zipped = files_under(os.path.join(work, "zip", "portwright"))
        subprocess.run(["msiextract", "-C", os.path.join(work, "msi"), msi], check=True,
                       capture_output=True)
        installed = files_under(os.path.join(work, "msi", "Portwright"))
        check("the MSI and the zip carry the same files", sorted(installed), sorted(zipped))
        check("with the same contents", [n for n in zipped if installed.get(n) != zipped[n]], [])
        check_contents(zipped, version)
        for exe, description, level, window in [
                ("portwright.exe", "Portwright - Firewall and IGD NAT Configuration",
                 "requireAdministrator", ["window"]),
                ("portwright-cli.exe", "Portwright command line", "asInvoker", [])]:
            status = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__),
                                     "program_resources.py"),
                                     os.path.join(work, "zip", "portwright", exe), version,
                                     description, level] + window).returncode
            check(f"the packaged {exe}'s resources", status, 0)
    check_msi(msi, version)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
