# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

import pytest

from ansible_collections.portwright.host.plugins.module_utils import portwright as pw

MODE_OUTPUT = """<!-- EnableUPNPService -->
<!-- ClearFireWall -->
<Quorvel>
  <Result>OK</Result>
</Quorvel>
<!-- ClearIGDNAT -->
<Quorvel>
  <Result>OK</Result>
</Quorvel>
<!-- CfgFireWall -->
<Quorvel>
  <Result>OK</Result>
</Quorvel>
<!-- CfgIGDNAT -->
<Quorvel>
  <Error>-2147220618</Error>
  <Description>AddPortMapping failed: 718 ConflictInMappingEntry (external port 7070 UDP is mapped to 192.168.77.50)</Description>
</Quorvel>
"""

QUERY_FIREWALL = """<?xml version="1.0" encoding="UTF-8"?>
<Quorvel>
  <FirewallEnabled>Y</FirewallEnabled>
  <AuthorizedApplications />
  <GloballyOpenPorts>
    <Line>
      <BuiltIn>N</BuiltIn>
      <Enabled>Y</Enabled>
      <Name>Example web</Name>
      <Port>8080</Port>
      <Protocol>6</Protocol>
      <RemoteAddresses>*</RemoteAddresses>
      <Scope>0</Scope>
    </Line>
    <Line>
      <Name>Example discovery</Name>
      <Port>5353</Port>
      <Protocol>17</Protocol>
    </Line>
  </GloballyOpenPorts>
</Quorvel>
"""

PLAN = """<?xml version="1.0" encoding="UTF-8"?>
<Quorvel>
  <Plan>config</Plan>
  <Changes>
    <Line>
      <Change>FirewallSwitchedOn</Change>
    </Line>
    <Line>
      <Change>PortAdded</Change>
      <Section>FwOpenPort</Section>
      <LineIndex>0</LineIndex>
      <Name>Web &amp; more</Name>
      <Port>8080</Port>
    </Line>
  </Changes>
  <Failures />
</Quorvel>
"""


@pytest.mark.parametrize("state, parts, commands", [
    ("present", ["firewall", "gateway"], ["config"]),
    ("present", ["gateway", "firewall"], ["config"]),
    ("present", ["firewall"], ["config-firewall"]),
    ("present", ["gateway"], ["config-gateway"]),
    ("present", ["firewall", "gateway", "pinholes"], ["config", "config-pinholes"]),
    ("present", ["pinholes", "gateway"], ["config-gateway", "config-pinholes"]),
    ("absent", ["firewall", "gateway"], ["clear"]),
    ("absent", ["firewall"], ["clear-firewall"]),
    ("absent", ["pinholes"], ["clear-pinholes"]),
    ("query", ["firewall", "gateway"], ["query-firewall", "query-gateway"]),
    ("query", ["pinholes"], ["query-pinholes"]),
])
def test_commands_for_each_state_and_parts(state, parts, commands):
    assert pw.commands_for(state, parts) == commands


@pytest.mark.parametrize("parts", [[], ["firewal"]])
def test_commands_refuse_what_names_nothing_known(parts):
    with pytest.raises(ValueError):
        pw.commands_for("present", parts)


def test_a_modes_output_is_cut_at_its_labels():
    documents = pw.split_documents("config", MODE_OUTPUT)
    assert [d["operation"] for d in documents] == [
        "EnableUPNPService", "ClearFireWall", "ClearIGDNAT", "CfgFireWall", "CfgIGDNAT"]
    assert documents[0] == {"operation": "EnableUPNPService", "document": "", "data": {}}
    assert documents[1]["data"] == {"Result": "OK"}
    assert documents[4]["data"]["Error"] == "-2147220618"
    assert pw.reported_errors(documents) == [{
        "operation": "CfgIGDNAT", "error": "-2147220618",
        "description": "AddPortMapping failed: 718 ConflictInMappingEntry (external port 7070 UDP "
                       "is mapped to 192.168.77.50)"}]


def test_one_operations_document_is_named_after_its_command():
    documents = pw.split_documents("query-firewall", QUERY_FIREWALL)
    assert len(documents) == 1
    assert documents[0]["operation"] == "query-firewall"
    data = documents[0]["data"]
    assert data["FirewallEnabled"] == "Y"
    assert data["AuthorizedApplications"] == [], "an empty record list is a list"
    assert [p["Port"] for p in data["GloballyOpenPorts"]] == ["8080", "5353"]
    assert data["GloballyOpenPorts"][0]["RemoteAddresses"] == "*"


def test_output_that_is_no_xml_says_so():
    with pytest.raises(pw.PortwrightError, match="not XML"):
        pw.split_documents("query-firewall", "<Quorvel><Result>OK</Quorvel>")


def test_a_plan_reads_into_its_changes_and_failures():
    plan = pw.parse_plan("config", 0, PLAN, "portwright-cli: /x/IPPortConfig.xml:3:5: no <Scope>\n")
    assert plan["changes"] == [
        {"Change": "FirewallSwitchedOn"},
        {"Change": "PortAdded", "Section": "FwOpenPort", "LineIndex": "0", "Name": "Web & more",
         "Port": "8080"}]
    assert plan["failures"] == []
    assert plan["notices"] == ["/x/IPPortConfig.xml:3:5: no <Scope>"]
    assert pw.plan_diff(plan) == ("", "FirewallSwitchedOn\n"
                                      "PortAdded Section=FwOpenPort LineIndex=0 Name=Web & more Port=8080\n")


def test_the_diff_of_a_plan_shows_what_goes_before_and_what_comes_after():
    plan = {"changes": [{"Change": "PortRemoved", "Port": "80"}, {"Change": "MappingChanged", "ExternalPort": "81"},
                        {"Change": "ProgramRemoved", "Name": "Old"}],
            "failures": [{"Operation": "CfgIGDNAT", "Error": "-1", "Description": "No IGD Found!"}],
            "passed_over": ['CfgFireWall: FwOpenPort line 2 "Web": passed over setting Port: bad']}
    assert pw.plan_diff(plan) == (
        "PortRemoved Port=80\nProgramRemoved Name=Old\n",
        "MappingChanged ExternalPort=81\nFAILURE CfgIGDNAT: -1 No IGD Found!\n"
        'PASSED OVER CfgFireWall: FwOpenPort line 2 "Web": passed over setting Port: bad\n')


@pytest.mark.parametrize("rc, failures, trouble", [
    (0, "<Failures />", False),
    (1, "<Failures><Line><Operation>CfgIGDNAT</Operation><Error>-1</Error></Line></Failures>", True),
    (3, "<Failures />", True),
])
def test_a_plan_foresees_trouble_by_its_failures_or_its_status(rc, failures, trouble):
    plan = pw.parse_plan("config", rc, "<Quorvel><Plan>config</Plan><Changes />%s</Quorvel>" % failures,
                         PASSED if rc == 3 else "")
    assert pw.plan_foresees_trouble(plan) is trouble
    assert plan["passed_over"] == ([PASSED.strip()[len("portwright-cli: "):]] if rc == 3 else [])


def test_a_plan_that_names_nothing_is_empty():
    plan = pw.parse_plan("clear", 0, "<Quorvel><Plan>clear</Plan><Changes /><Failures /></Quorvel>", "")
    assert plan["changes"] == [] and plan["failures"] == []
    assert pw.plan_diff(plan) == ("", "")


@pytest.mark.parametrize("rc, stdout, stderr", [
    (2, "", "portwright-cli: plan: config cannot be planned without its configuration: Cannot "
            "load /tmp/x/IPPortConfig.xml: the file is not well-formed\n"),
    (2, "", ""),
    (0, "", ""),
])
def test_a_plan_that_could_not_be_made_fails_with_what_the_cli_said(rc, stdout, stderr):
    with pytest.raises(pw.PortwrightError) as e:
        pw.parse_plan("config", rc, stdout, stderr)
    assert "exit status %d" % rc in str(e.value)
    assert stderr.strip() in str(e.value)


PASSED = ('portwright-cli: CfgFireWall: FwOpenPort line 2 "Web": passed over setting Port: '
          'the port "80a" is not a port number from 1 to 65535\n')
NOTHING_THERE = ('portwright-cli: ClearFireWall: FwOpenPort line 1 "Web": passed over removing '
                 'the port: not found\n')
OK = "<Quorvel><Result>OK</Result></Quorvel>\n"


@pytest.mark.parametrize("command, rc, stdout, stderr, done", [
    ("config", 0, MODE_OUTPUT.replace("<Error>", "<X>").replace("</Error>", "</X>"), "", True),
    ("config", 1, MODE_OUTPUT, "", False),
    ("config-firewall", 3, OK, PASSED, False),
    # Before the CLI had a status of its own for it, a passed-over step still exited 0.
    ("config-firewall", 0, OK, PASSED, False),
    # Clearing tells each entry that was not there: that is done, not passed over.
    ("clear-firewall", 0, OK, NOTHING_THERE, True),
    ("clear-firewall", 3, OK, PASSED.replace("CfgFireWall", "ClearFireWall"), False),
    ("config", 2, "", "portwright-cli: failure -2147467259: boom\n", False),
])
def test_a_run_is_done_only_when_everything_was_done(command, rc, stdout, stderr, done):
    outcome = pw.run_outcome(command, rc, stdout, stderr)
    assert outcome["done"] is done
    if not done:
        message = pw.failure_message(outcome)
        assert "exit status %d" % rc in message
        assert pw.EXIT_MEANINGS[rc] in message


def test_the_failure_names_the_documents_error_and_the_steps_passed_over():
    outcome = pw.run_outcome("config", 3, MODE_OUTPUT, PASSED)
    message = pw.failure_message(outcome)
    assert "CfgIGDNAT: error -2147220618: AddPortMapping failed: 718" in message
    assert 'passed over: CfgFireWall: FwOpenPort line 2 "Web": passed over setting Port' in message
    assert outcome["passed_over"] == [PASSED.strip()[len("portwright-cli: "):]]


def _move(src, dest):
    os.rename(src, dest)


def test_the_file_is_written_only_when_it_differs(tmp_path):
    path = str(tmp_path / "IPPortConfig.xml")
    assert pw.write_if_differs(path, "<Quorvel />\n", _move)
    assert pw.read_text(path) == "<Quorvel />\n"
    before = os.stat(path)
    assert not pw.write_if_differs(path, "<Quorvel />\n", _move)
    assert os.stat(path).st_ino == before.st_ino, "an equal file is not replaced"
    assert pw.write_if_differs(path, "<Quorvel><FwOpenPort /></Quorvel>\n", _move)
    assert os.stat(path).st_ino != before.st_ino, "a changed file is replaced, not written into"
    assert sorted(os.listdir(str(tmp_path))) == ["IPPortConfig.xml"], "no temporary file is left"


def test_an_empty_configuration_never_replaces_a_file(tmp_path):
    path = str(tmp_path / "IPPortConfig.xml")
    pw.write_if_differs(path, "<Quorvel />", _move)
    with pytest.raises(ValueError):
        pw.write_if_differs(path, " \n", _move)
    assert pw.read_text(path) == "<Quorvel />"


def test_a_failed_move_leaves_the_file_and_no_temporary(tmp_path):
    path = str(tmp_path / "IPPortConfig.xml")
    pw.write_if_differs(path, "<Quorvel />", _move)

    def refuse(src, dest):
        raise OSError(13, "Permission denied")

    with pytest.raises(OSError):
        pw.write_if_differs(path, "<Quorvel><X /></Quorvel>", refuse)
    assert pw.read_text(path) == "<Quorvel />"
    assert sorted(os.listdir(str(tmp_path))) == ["IPPortConfig.xml"]


def test_no_file_reads_as_none(tmp_path):
    assert pw.read_text(str(tmp_path / "missing.xml")) is None
