#!/usr/bin/python3
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
"""A stand-in for portwright-cli with its command line, output and exit statuses: a host
whose firewall holds the ports of the last configuration that `config` applied. Its state and
a log of its calls are in the JSON file named by FAKE_PORTWRIGHT_STATE.

- plan [--config FILE] COMMAND: a plan document; CONFIG's plan is empty when the host holds
  the file's ports, CLEAR's when it holds none of them; a port that is no number is a
  predicted failure (exit 1); exit 2 naming the file when it
  is not a configuration ("<Quorvel" missing).
- config / clear: apply; a line <Port>80a</Port> is passed over (exit 3, one line on standard
  error), as the real one passes over a port that is not a number.
- query-firewall / query-gateway: the held ports and mappings."""

from __future__ import absolute_import, division, print_function

import json
import os
import re
import sys

state_path = os.environ["FAKE_PORTWRIGHT_STATE"]
with open(state_path) as f:
    state = json.load(f)
args = sys.argv[1:]
state.setdefault("calls", []).append(args)
state.setdefault("ports", [])


def save():
    with open(state_path, "w") as f:
        json.dump(state, f)


assert args[0] == "--folder", args
folder = args[1]
args = args[2:]
plan = args[:1] == ["plan"]
config_file = os.path.join(folder, "IPPortConfig.xml")
if plan:
    args = args[1:]
    if args[:1] == ["--config"]:
        config_file = args[1]
        args = args[2:]
command = args[0]


def ports_of(path):
    try:
        with open(path) as f:
            text = f.read()
    except IOError:
        sys.stderr.write("portwright-cli: plan: %s cannot be planned without its configuration: Cannot "
                         "load %s: there is no such file\n" % (command, path))
        save()
        sys.exit(2)
    if "<Quorvel" not in text:
        sys.stderr.write("portwright-cli: plan: %s cannot be planned without its configuration: Cannot "
                         "load %s: the file is not well-formed\n" % (command, path))
        save()
        sys.exit(2)
    return re.findall(r"<Port>([^<]*)</Port>", text)


def document(body):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<Quorvel>\n%s</Quorvel>\n' % body


def lines(section, items):
    if not items:
        return "  <%s />\n" % section
    return "  <%s>\n%s  </%s>\n" % (section, "".join(
        "    <Line>\n%s    </Line>\n" % "".join("      <%s>%s</%s>\n" % (k, v, k) for k, v in item)
        for item in items), section)


valid = lambda ports: [p for p in ports if p.isdigit()]

if plan:
    written = ports_of(config_file)
    wanted = valid(written)
    # A port that is no number is a failure known beforehand, as the real plan predicts it.
    failures = [[("Operation", "CfgFireWall"), ("Port", p), ("Error", "-2147024809"),
                 ("Description", 'the port "%s" is not a port number from 1 to 65535' % p)]
                for p in written if p not in wanted and command == "config"]
    if command == "config":
        changes = [[("Change", "PortAdded"), ("Port", p)] for p in wanted if p not in state["ports"]]
    else:
        changes = [[("Change", "PortRemoved"), ("Port", p)] for p in wanted if p in state["ports"]]
    sys.stdout.write(document("  <Plan>%s</Plan>\n" % command + lines("Changes", changes)
                              + lines("Failures", failures)))
    save()
    sys.exit(1 if failures else 0)

if command in ("config", "clear"):
    ports = ports_of(config_file)
    ok = "<Quorvel>\n  <Result>OK</Result>\n</Quorvel>\n"
    if command == "config":
        state["ports"] = sorted(set(state["ports"]) | set(valid(ports)))
        sys.stdout.write("<!-- EnableUPNPService -->\n<!-- ClearFireWall -->\n" + ok +
                         "<!-- ClearIGDNAT -->\n" + ok + "<!-- CfgFireWall -->\n" + ok +
                         "<!-- CfgIGDNAT -->\n" + ok)
    else:
        state["ports"] = [p for p in state["ports"] if p not in ports]
        sys.stdout.write("<!-- ClearFireWall -->\n" + ok + "<!-- ClearIGDNAT -->\n" + ok)
    bad = [p for p in ports if not p.isdigit()]
    for p in bad:
        sys.stderr.write('portwright-cli: CfgFireWall: FwOpenPort line 1 "Web": passed over setting '
                         'Port: the port "%s" is not a port number from 1 to 65535\n' % p)
    save()
    sys.exit(3 if bad else 0)

if command == "query-firewall":
    sys.stdout.write(document("  <FirewallEnabled>Y</FirewallEnabled>\n" + lines("AuthorizedApplications", [])
                              + lines("GloballyOpenPorts", [[("Port", p), ("Protocol", "6")]
                                                            for p in state["ports"]])))
elif command == "query-gateway":
    sys.stdout.write(document("  <Count>%d</Count>\n" % len(state["ports"]) + lines(
        "StaticPortMappingCollection", [[("ExternalPort", p), ("Protocol", "TCP")] for p in state["ports"]])))
else:
    sys.stderr.write("portwright-cli: unknown command \"%s\"\n" % command)
    save()
    sys.exit(2)
save()
sys.exit(0)
