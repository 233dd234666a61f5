#!/usr/bin/python3
"""Reads back what Windows shows of a program from its resources, with icoutils' wrestool:
the version resource, the manifest and the icon. Prints one line per finding and exits 1 when
one is not what is expected.

usage: program_resources.py EXE VERSION DESCRIPTION EXECUTION_LEVEL [window]
  "window" also expects the window's parts of the manifest (themed controls, DPI awareness).
"""
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 14, 16, 24
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"

failures = []


def check(what, got, expected):
    if got == expected:
        print(f"ok: {what}: {got!r}")
    else:
        print(f"FAILED: {what}: got {got!r}, expected {expected!r}")
        failures.append(what)


def resource(exe, rtype):
    """The raw bytes of the program's resource of this type ('' when it has none)."""
    run = subprocess.run(["wrestool", "-x", "--raw", f"--type={rtype}", exe],
                         capture_output=True, check=False)
    return run.stdout


def align4(offset):
    return (offset + 3) & ~3


def version_block(data, offset):
    """One node of VS_VERSIONINFO: (key, value bytes, is text, children, length)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    end_of_key = offset + 6
    while data[end_of_key:end_of_key + 2] != b"\0\0":
        end_of_key += 2
    key = data[offset + 6:end_of_key].decode("utf-16-le")
    position = align4(end_of_key + 2)
    size = value_length * 2 if is_text else value_length
    value = data[position:position + size]
    position = align4(position + size)
    children = []
    while position < offset + length:
        child = version_block(data, position)
        children.append(child)
        position = align4(position + child[4])
    return key, value, is_text, children, length


def check_version(exe, version, description, name):
    data = resource(exe, RT_VERSION)
    if not data:
        check("version resource present", False, True)
        return
    key, fixed, _, children, _ = version_block(data, 0)
    check("version resource key", key, "VS_VERSION_INFO")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    check("fixed info signature", hex(signature), hex(0xFEEF04BD))
    major, minor, patch = (int(part) for part in version.split("."))
    numbers = (major << 16 | minor, patch << 16)
    check("FILEVERSION", (file_ms, file_ls), numbers)
    check("PRODUCTVERSION", (product_ms, product_ls), numbers)
    strings = {}
    translations = []
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                check("string table language and code page", table[0], "040904B0")
                for entry in table[3]:
                    strings[entry[0]] = entry[1].decode("utf-16-le").rstrip("\0")
        elif child[0] == "VarFileInfo":
            for var in child[3]:
                translations += struct.unpack(f"<{len(var[1]) // 2}H", var[1])
    check("Translation", translations, [0x409, 1200])
    check("ProductName", strings.get("ProductName"), "Portwright")
    check("ProductVersion", strings.get("ProductVersion"), version)
    check("FileVersion", strings.get("FileVersion"), version)
    check("FileDescription", strings.get("FileDescription"), description)
    check("OriginalFilename", strings.get("OriginalFilename"), name)


def check_manifest(exe, level, window):
    data = resource(exe, RT_MANIFEST)
    try:
        root = ET.fromstring(data)
    except ET.ParseError as error:
        check("manifest parses", str(error), "")
        return
    check("manifest root", root.tag, f"{{{ASM_V1}}}assembly")
    levels = [e.get("level") for e in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")]
    check("requestedExecutionLevel", levels, [level])
    oses = {e.get("Id") for e in root.iter(f"{{{COMPATIBILITY}}}supportedOS")}
    check("supportedOS", sorted(oses), sorted(SUPPORTED_OS))
    long_paths = [e.text for e in root.iter(f"{{{SETTINGS_2016}}}longPathAware")]
    check("longPathAware", long_paths, ["true"])
    code_pages = [e.text for e in root.iter(f"{{{SETTINGS_2019}}}activeCodePage")]
    check("activeCodePage", code_pages, ["UTF-8"])
    controls = [e.get("name") for e in root.iter(f"{{{ASM_V1}}}assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    check("common controls 6", controls, ["Microsoft.Windows.Common-Controls"] if window else [])
    dpi = [e.text for e in root.iter(f"{{{SETTINGS_2016}}}dpiAwareness")]
    check("dpiAwareness", dpi, ["PerMonitorV2, PerMonitor"] if window else [])


def check_icon(exe):
    data = resource(exe, RT_GROUP_ICON)
    if len(data) < 6:
        check("group icon present", False, True)
        return
    _, kind, count = struct.unpack_from("<HHH", data)
    check("group icon type", kind, 1)
    # Each entry: width, height (0 is 256), colours, reserved, planes, bits, size, id.
    sizes = sorted({data[6 + 14 * i] or 256 for i in range(count)})
    check("icon sizes", sizes, [16, 32, 48, 256])
    bits = sorted({struct.unpack_from("<H", data, 6 + 14 * i + 6)[0] for i in range(count)})
    check("icon bits per pixel", bits, [32])


def main():
    exe, version, description, level = sys.argv[1:5]
    window = sys.argv[5:] == ["window"]
    name = exe.replace("\\", "/").rsplit("/", 1)[-1]
    print(f"--- {exe}")
    check_version(exe, version, description, name)
    check_manifest(exe, level, window)
    check_icon(exe)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
