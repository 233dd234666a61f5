#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: portwright
short_description: Open a host's firewall and map its gateway's ports with Portwright
version_added: "0.1.0"
description:
  - Writes Portwright's configuration file C(IPPortConfig.xml) on the host and runs
    C(portwright-cli) so that the host firewall and the local network's UPnP gateway hold what
    the file lists (I(state=present)), no longer hold it (I(state=absent)), or reports what they
    hold (I(state=query)).
  - Before any run the module asks C(portwright-cli plan) what the run would change. When the
    file is already as given and the plan names no change, nothing runs and the result is
    C(changed=false).
  - In check mode the plan is made against the new content without writing it
    (C(portwright-cli plan --config FILE)); with C(--diff) the file's text before and after and
    the plan's changes are shown.
  - A run that does not do everything (a result document with an error, steps passed over, an
    exit status other than 0) fails, with the document's error, the passed-over steps and the
    exit status.
  - Needs C(portwright-cli) on the host, with C(plan --config) (Portwright 0.1.0 or later), and
    root to change the firewall.
author:
  - Portwright developers (@portwright)
options:
  content:
    description:
      - The text of C(IPPortConfig.xml).
      - With I(state=present) it is written to I(folder) when it differs from the file there.
      - With I(state=absent) it lists what to remove; it is written to I(folder) first when it
        differs, so that the file names what was removed.
      - Mutually exclusive with I(src).
    type: str
  src:
    description:
      - A file on the controller whose text is used as I(content) (looked up like a C(copy)
        source, in the play's C(files) folders too).
      - Mutually exclusive with I(content).
    type: path
  folder:
    description:
      - The folder where the host's Portwright reads C(IPPortConfig.xml) and C(Kessamund.xml),
        passed as C(--folder). C(%Target%) in the configuration stands for it.
    type: path
    default: /usr/libexec/portwright
  executable:
    description:
      - The C(portwright-cli) program to run; a name is looked up on C(PATH).
    type: str
    default: portwright-cli
  state:
    description:
      - C(present) configures what the file lists (C(portwright-cli config), or the parts'
        own commands), C(absent) removes it (C(clear)), C(query) reports the firewall's entries
        and the gateway's mappings and changes nothing.
    type: str
    choices: [present, absent, query]
    default: present
  parts:
    description:
      - What to act on. C(firewall) and C(gateway) together run the mode (C(config) or
        C(clear)), which also enables the UPnP framework service; alone, each runs its own
        operation. C(pinholes) adds the IPv6 pinhole command.
    type: list
    elements: str
    choices: [firewall, gateway, pinholes]
    default: [firewall, gateway]
notes:
  - Entries that an earlier file listed and the new one does not are not removed by
    I(state=present); remove them first with I(state=absent) and the old content.
  - Check mode is supported; the plan reads the real firewall and gateway and changes nothing.
  - For Windows hosts see the collection's README (C(win_copy) and C(win_command)).
seealso:
  - name: Portwright README
    description: The configuration file, the exit statuses and C(portwright-cli plan).
    link: https://example.invalid/portwright/README.md
attributes:
  check_mode:
    support: full
    description: Plans with the new content and changes nothing.
  diff_mode:
    support: full
    description: The file before and after, and the plan.
"""

EXAMPLES = r"""
- name: Open the game server's ports and map them on the gateway
  portwright.host.portwright:
    src: files/IPPortConfig.xml
  become: true

- name: The same, with the text inline and another folder
  portwright.host.portwright:
    folder: /srv/game/portwright
    content: |
      <Quorvel>
        <FwOpenPort>
          <Line><Name>SSH</Name><Port>22</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
          <Line><Name>Game</Name><Port>27015</Port><Protocol>udp</Protocol><Scope>all</Scope></Line>
        </FwOpenPort>
        <InternetGatewayDeviceNAT>
          <Line><Name>Game</Name><ExternalPort>27015</ExternalPort><Protocol>UDP</Protocol>
            <InternalPort>27015</InternalPort></Line>
        </InternetGatewayDeviceNAT>
      </Quorvel>

- name: Remove what the folder's file lists
  portwright.host.portwright:
    state: absent

- name: What the firewall and the gateway hold, for a report
  portwright.host.portwright:
    state: query
  register: held

- name: Show the gateway's mappings
  ansible.builtin.debug:
    var: held.gateway.StaticPortMappingCollection
"""

RETURN = r"""
config_changed:
  description: Whether C(IPPortConfig.xml) was (in check mode, would be) written.
  returned: state is present or absent
  type: bool
  sample: true
config_path:
  description: The configuration file on the host.
  returned: always
  type: str
  sample: /usr/libexec/portwright/IPPortConfig.xml
plans:
  description:
    - One plan per command, as C(portwright-cli plan) made it.
    - C(changes) and C(failures) are the plan's records, each a dict of its fields
      (C(Change), C(Section), C(LineIndex), C(Name), ports ...); C(notices) are the lines it
      printed on standard error (the configuration's findings).
  returned: state is present or absent
  type: list
  elements: dict
  sample:
    - command: config
      rc: 0
      changes:
        - Change: PortAdded
          Section: FwOpenPort
          LineIndex: "0"
          Name: Web
          Port: "8080"
          Protocol: "6"
          Scope: "0"
          Enabled: "Y"
      failures: []
      notices: []
runs:
  description:
    - One entry per command that ran (none when the plans named no change, and none in check
      mode).
    - C(documents) holds each operation's result document, as text and parsed into fields.
  returned: state is present or absent
  type: list
  elements: dict
  sample:
    - command: config
      rc: 0
      rc_meaning: every operation succeeded
      done: true
      errors: []
      passed_over: []
      documents:
        - operation: CfgFireWall
          data:
            Result: OK
firewall:
  description:
    - The firewall's entries as C(query-firewall) reports them (C(FirewallEnabled),
      C(AuthorizedApplications), C(GloballyOpenPorts)), each entry a dict of its fields.
  returned: state is query and parts has firewall
  type: dict
  sample:
    FirewallEnabled: "Y"
    GloballyOpenPorts:
      - Name: Web
        Port: "8080"
        Protocol: "6"
        Scope: "0"
        RemoteAddresses: "*"
        Enabled: "Y"
gateway:
  description: The gateway's mappings as C(query-gateway) reports them (C(Count),
    C(StaticPortMappingCollection)).
  returned: state is query and parts has gateway
  type: dict
  sample:
    Count: "1"
    StaticPortMappingCollection:
      - ExternalPort: "8080"
        Protocol: TCP
        InternalClient: 192.168.77.2
        InternalPort: "8080"
        Description: Web
pinholes:
  description: The IPv6 pinholes as C(query-pinholes) reports them.
  returned: state is query and parts has pinholes
  type: dict
rc:
  description: The exit status of the run that failed.
  returned: failed
  type: int
passed_over:
  description: The steps that the failed run passed over, as it told them.
  returned: failed
  type: list
  elements: str
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_native

from ansible_collections.portwright.host.plugins.module_utils.portwright import (
    CONFIG_FILE_NAME,
    DEFAULT_PARTS,
    PARTS,
    PortwrightError,
    commands_for,
    failure_message,
    parse_plan,
    plan_foresees_trouble,
    plan_diff,
    read_text,
    run_outcome,
    split_documents,
    write_if_differs,
)


def run_cli(module, executable, folder, arguments):
    rc, out, err = module.run_command([executable, "--folder", folder] + arguments,
                                      environ_update={"LC_ALL": "C"})
    return rc, to_native(out), to_native(err)


def query(module, executable, folder, parts):
    result = {"changed": False, "config_path": os.path.join(folder, CONFIG_FILE_NAME), "runs": []}
    for command in commands_for("query", parts):
        rc, out, err = run_cli(module, executable, folder, [command])
        try:
            outcome = run_outcome(command, rc, out, err)
        except PortwrightError as e:
            module.fail_json(msg=to_native(e), rc=rc, stderr=err, **result)
        result["runs"].append(outcome)
        if not outcome["done"]:
            module.fail_json(msg=failure_message(outcome), rc=rc,
                             passed_over=outcome["passed_over"], **result)
        documents = outcome["documents"]
        result[command.split("-", 1)[1]] = documents[0]["data"] if documents else {}
    return result


def configure(module, executable, folder, state, parts, content):
    path = os.path.join(folder, CONFIG_FILE_NAME)
    before = read_text(path)
    if content is None:
        if before is None:
            module.fail_json(msg="there is no %s in %s; give content or src" % (CONFIG_FILE_NAME, folder),
                             config_path=path)
        content = before
    config_changed = before != content
    result = {"changed": False, "config_path": path, "config_changed": config_changed, "plans": [],
              "runs": []}

    # The plan is made against the content as given, before anything is written: content
    # that portwright-cli cannot load is refused here and never replaces the file.
    planned_file = os.path.join(module.tmpdir, CONFIG_FILE_NAME)
    with open(planned_file, "wb") as f:
        f.write(content.encode("utf-8"))
    commands = commands_for(state, parts)
    for command in commands:
        rc, out, err = run_cli(module, executable, folder, ["plan", "--config", planned_file, command])
        try:
            result["plans"].append(parse_plan(command, rc, out, err))
        except PortwrightError as e:
            module.fail_json(msg=to_native(e), rc=rc, stderr=err, **result)
    # A plan that foresees trouble runs too: the run, not the plan, says what failed.
    to_run = [plan["command"] for plan in result["plans"]
              if plan["changes"] or plan_foresees_trouble(plan)]
    result["changed"] = config_changed or bool(to_run)

    if module._diff:
        diffs = []
        if config_changed:
            diffs.append({"before_header": path if before is not None else "%s (no file)" % path,
                          "after_header": path, "before": before or "", "after": content})
        for plan in result["plans"]:
            if plan["changes"] or plan_foresees_trouble(plan):
                diffs.append({"before_header": "portwright-cli plan %s: the host now" % plan["command"],
                              "after_header": "portwright-cli plan %s: what would change" % plan["command"],
                              "before": plan_diff(plan)[0], "after": plan_diff(plan)[1]})
        result["diff"] = diffs

    predicted = [dict(failure, Command=plan["command"]) for plan in result["plans"]
                 for failure in plan["failures"]]
    foreseen_passed_over = [line for plan in result["plans"] for line in plan["passed_over"]]
    if module.check_mode:
        if predicted:
            module.warn("the plan predicts %d failure(s): %s" % (
                len(predicted), "; ".join("%s %s" % (f.get("Operation", ""), f.get("Description", ""))
                                          for f in predicted)))
        for line in foreseen_passed_over:
            module.warn("the plan predicts a step passed over: " + line)
        return result

    if config_changed:
        try:
            write_if_differs(path, content, module.atomic_move)
        except (IOError, OSError, ValueError) as e:
            module.fail_json(msg="cannot write %s: %s" % (path, to_native(e)), **result)

    for command in to_run:
        rc, out, err = run_cli(module, executable, folder, [command])
        try:
            outcome = run_outcome(command, rc, out, err)
        except PortwrightError as e:
            module.fail_json(msg=to_native(e), rc=rc, stderr=err, **result)
        result["runs"].append(outcome)
        if not outcome["done"]:
            module.fail_json(msg=failure_message(outcome), rc=rc, passed_over=outcome["passed_over"],
                             **result)
        for line in outcome["passed_over"]:
            module.warn(line)
    return result


def main():
    module = AnsibleModule(
        argument_spec=dict(
            content=dict(type="str"),
            src=dict(type="path"),
            folder=dict(type="path", default="/usr/libexec/portwright"),
            executable=dict(type="str", default="portwright-cli"),
            state=dict(type="str", default="present", choices=["present", "absent", "query"]),
            parts=dict(type="list", elements="str", default=DEFAULT_PARTS, choices=list(PARTS)),
        ),
        mutually_exclusive=[("content", "src")],
        supports_check_mode=True,
    )
    params = module.params
    if params["src"] is not None:
        module.fail_json(msg="src is read on the controller by the action plugin; run the module "
                             "as portwright.host.portwright")
    executable = params["executable"]
    if os.sep not in executable:
        found = module.get_bin_path(executable)
        if found is None:
            module.fail_json(msg="%s is not on PATH; install Portwright or name it in executable"
                                 % executable)
        executable = found
    folder = params["folder"]
    if not os.path.isdir(folder):
        module.fail_json(msg="the folder %s does not exist" % folder)
    try:
        if params["state"] == "query":
            result = query(module, executable, folder, params["parts"])
        else:
            result = configure(module, executable, folder, params["state"], params["parts"],
                               params["content"])
    except ValueError as e:
        module.fail_json(msg=to_native(e))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
