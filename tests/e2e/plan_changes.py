"""The changes between two observations of a lab host, and the changes a plan names, in one
form, so that a test can compare them.

  plan_changes.py observed BEFORE_DIR AFTER_DIR   the difference of two observations
  plan_changes.py planned PLAN_XML                what the plan says would change

An observation folder holds store.xml (the firewall's policy store; absent: none), nft.json
(`nft -j list table inet portwright`; empty: no table), upnpc.txt (`upnpc -l`), status.xml and
record.xml (the gateway record; absent: none).
Each change is one line; the lines are printed sorted.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def program(path):
    return os.path.realpath(path)


def store(folder):
    text = read(os.path.join(folder, "store.xml"))
    state = {"firewall": "N", "exceptions": "N", "services": {0: "N", 1: "N", 2: "N"},
             "programs": {}, "ports": {}}
    if not text:
        return state
    root = ET.fromstring(text)
    profile = root.find("Profile")
    state["firewall"] = profile.get("FirewallEnabled")
    state["exceptions"] = profile.get("ExceptionsNotAllowed")
    for s in root.iter("Service"):
        state["services"][int(s.get("Type"))] = s.get("Enabled")
    for a in root.iter("Application"):
        state["programs"][program(a.get("ProcessImageFileName"))] = dict(a.attrib)
    for p in root.iter("OpenPort"):
        state["ports"][p.get("Port") + "/" + p.get("Protocol")] = dict(p.attrib)
    return state


def mappings(folder):
    found = {}
    for line in (read(os.path.join(folder, "upnpc.txt")) or "").splitlines():
        m = re.match(r"\s*\d+\s+(TCP|UDP)\s+(\d+)->([\d.]+):(\d+)\s+'([^']*)'", line)
        if m:
            found[m.group(2) + "/" + m.group(1)] = (m.group(3), m.group(4), m.group(5))
    return found


def record(folder):
    found = {}
    text = read(os.path.join(folder, "record.xml"))
    if not text:
        return found
    for m in ET.fromstring(text).iter("Mapping"):
        found["mapping " + m.get("ExternalPort") + "/" + m.get("Protocol").upper()] = dict(m.attrib)
    for p in ET.fromstring(text).iter("Pinhole"):
        found["pinhole " + p.get("InternalPort") + "/" + p.get("Protocol").upper()] = (
            p.get("InternalClient"), p.get("LeaseTime"))
    return found


def leaves(text):
    values = {}
    if not text:
        return values

    def walk(node, prefix):
        seen = {}
        for child in node:
            index = seen.get(child.tag, 0)
            seen[child.tag] = index + 1
            path = prefix + child.tag + ("[%d]" % index if index else "")
            if len(child):
                walk(child, path + "/")
            else:
                values[path] = child.text or ""

    walk(ET.fromstring(text), "")
    return values


def nft(folder):
    text = read(os.path.join(folder, "nft.json")) or ""
    state = {"on": False, "ports": set()}
    if not text.strip():
        return state
    for item in json.loads(text)["nftables"]:
        chain = item.get("chain")
        if chain and chain.get("hook") == "input" and chain.get("policy") == "drop":
            state["on"] = True
        s = item.get("set")
        if s and s["name"].startswith("open_ports_"):
            protocol = "6" if "_tcp_" in s["name"] else "17"
            for element in s.get("elem", []):
                state["ports"].add("%s:%s" % (protocol, element))
    return state


def compare(before, after, name):
    out = []
    for key in before:
        if key not in after:
            out.append("%s - %s" % (name, key))
    for key, value in after.items():
        if key not in before:
            out.append("%s + %s" % (name, key))
        elif before[key] != value:
            out.append("%s ~ %s" % (name, key))
    return out


def observed(before_dir, after_dir):
    out = []
    b, a = store(before_dir), store(after_dir)
    if b["firewall"] != a["firewall"]:
        out.append("firewall " + ("on" if a["firewall"] == "Y" else "off"))
    if b["exceptions"] != a["exceptions"]:
        out.append("exceptions " + ("not allowed" if a["exceptions"] == "Y" else "allowed"))
    for t, enabled in a["services"].items():
        if b["services"].get(t) != enabled:
            out.append("service %d %s" % (t, "enabled" if enabled == "Y" else "disabled"))
    out += compare(b["programs"], a["programs"], "program")
    out += compare(b["ports"], a["ports"], "port")
    out += compare(mappings(before_dir), mappings(after_dir), "mapping")
    out += compare(record(before_dir), record(after_dir), "record")
    old = leaves(read(os.path.join(before_dir, "status.xml")))
    for path, value in leaves(read(os.path.join(after_dir, "status.xml"))).items():
        if old.get(path) != value:
            out.append("status %s=%s" % (path, value))
    nb, na = nft(before_dir), nft(after_dir)
    if nb["on"] != na["on"]:
        out.append("kernel " + ("on" if na["on"] else "off"))
    out += ["kernel - " + p for p in nb["ports"] - na["ports"]]
    out += ["kernel + " + p for p in na["ports"] - nb["ports"]]
    return out


def planned(plan_path):
    out = []
    root = ET.parse(plan_path).getroot()
    for line in root.find("Changes").findall("Line"):
        f = {child.tag: child.text or "" for child in line}
        change = f["Change"]
        sign = {"Added": "+", "Removed": "-", "Changed": "~"}
        if change == "FirewallSwitchedOn":
            out += ["firewall on", "kernel on"]
        elif change == "FirewallSwitchedOff":
            out += ["firewall off", "kernel off"]
        elif change == "ExceptionsAllowed":
            out.append("exceptions allowed")
        elif change == "ExceptionsNotAllowed":
            out.append("exceptions not allowed")
        elif change in ("ServiceEnabled", "ServiceDisabled"):
            out.append("service %s %s" % (f["Type"], change[len("Service"):].lower()))
        elif change.startswith("Program"):
            out.append("program %s %s" % (sign[change[7:]], program(f["ProcessImageFileName"])))
        elif change.startswith("Port"):
            key = f["Port"] + "/" + f["Protocol"]
            out.append("port %s %s" % (sign[change[4:]], key))
            # An open port is an element of the table's port sets while it is enabled.
            if change != "PortChanged" and f["Enabled"] == "Y":
                out.append("kernel %s %s:%s" % (sign[change[4:]], f["Protocol"], f["Port"]))
        elif change.startswith("Mapping"):
            key = f["ExternalPort"] + "/" + f["Protocol"].upper()
            out.append("mapping %s %s" % (sign[change[7:]], key))
        elif change.startswith("Record"):
            entry = f["Entry"].lower()
            port = f["ExternalPort"] if entry == "mapping" else f["InternalPort"]
            out.append("record %s %s %s/%s" % (sign[change[6:]], entry, port, f["Protocol"].upper()))
        elif change == "StatusValueSet":
            out.append("status %s=%s" % (f["Element"], f["Value"]))
        else:
            out.append("unknown " + change)
    return out


if __name__ == "__main__":
    lines = observed(sys.argv[2], sys.argv[3]) if sys.argv[1] == "observed" else planned(sys.argv[2])
    print("\n".join(sorted(lines)))
