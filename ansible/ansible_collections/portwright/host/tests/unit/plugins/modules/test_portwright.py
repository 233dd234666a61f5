# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
"""The module run whole against a stand-in portwright-cli (fake_portwright_cli.py)."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import stat
import sys

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes
from ansible.module_utils.common.warnings import get_warning_messages

from ansible_collections.portwright.host.plugins.modules import portwright as module

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_portwright_cli.py")

WEB = "<Quorvel><FwOpenPort><Line><Name>Web</Name><Port>8080</Port></Line></FwOpenPort></Quorvel>\n"
WEB_AND_GAME = WEB.replace("</FwOpenPort>", "<Line><Name>Game</Name><Port>27015</Port></Line></FwOpenPort>")


class Exit(Exception):
    pass


class Failed(Exception):
    pass


@pytest.fixture
def host(tmp_path, monkeypatch):
    folder = tmp_path / "app"
    folder.mkdir()
    state = tmp_path / "state.json"
    state.write_text("{}")
    # The stand-in runs under this interpreter, whatever python3 is first on PATH.
    executable = tmp_path / "portwright-cli"
    executable.write_text("#!/bin/sh\nexec '%s' '%s' \"$@\"\n" % (sys.executable, FAKE))
    executable.chmod(0o755)
    monkeypatch.setenv("FAKE_PORTWRIGHT_STATE", str(state))

    def exit_json(self, **result):
        raise Exit(result)

    def fail_json(self, **result):
        raise Failed(result)

    monkeypatch.setattr(basic.AnsibleModule, "exit_json", exit_json)
    monkeypatch.setattr(basic.AnsibleModule, "fail_json", fail_json)

    class Host:
        path = folder / "IPPortConfig.xml"

        def run(self, check=False, diff=False, **args):
            args.setdefault("folder", str(folder))
            args.setdefault("executable", str(executable))
            args.update(_ansible_check_mode=check, _ansible_diff=diff,
                        _ansible_remote_tmp=str(tmp_path / "remote"), _ansible_keep_remote_files=False)
            basic._ANSIBLE_ARGS = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": args}))
            with pytest.raises((Exit, Failed)) as outcome:
                module.main()
            return outcome.type is Exit, outcome.value.args[0]

        def state(self):
            return json.loads(state.read_text())

        def commands(self):
            """The commands that ran, plans apart."""
            return [c[2:] for c in self.state().get("calls", []) if c[2] != "plan"]

        def forget_calls(self):
            data = self.state()
            data["calls"] = []
            state.write_text(json.dumps(data))

    return Host()


def test_check_mode_plans_the_new_content_and_changes_nothing(host):
    ok, result = host.run(check=True, diff=True, content=WEB)
    assert ok and result["changed"] and result["config_changed"]
    assert not host.path.exists()
    assert host.commands() == []
    assert [c["Change"] for c in result["plans"][0]["changes"]] == ["PortAdded"]
    plan_call = host.state()["calls"][0]
    assert plan_call[2:4] == ["plan", "--config"] and plan_call[-1] == "config"
    file_diff, plan_diff = result["diff"]
    assert (file_diff["before"], file_diff["after"]) == ("", WEB)
    assert plan_diff["after"] == "PortAdded Port=8080\n"


def test_a_run_writes_configures_and_a_rerun_changes_nothing(host):
    ok, result = host.run(content=WEB)
    assert ok and result["changed"]
    assert host.path.read_text() == WEB
    assert host.commands() == [["config"]]
    assert [d["operation"] for d in result["runs"][0]["documents"]] == [
        "EnableUPNPService", "ClearFireWall", "ClearIGDNAT", "CfgFireWall", "CfgIGDNAT"]
    assert host.state()["ports"] == ["8080"]

    host.forget_calls()
    ok, result = host.run(content=WEB)
    assert ok and not result["changed"] and not result["config_changed"]
    assert host.commands() == [], "a host that is as asked runs nothing"
    assert result["runs"] == []

    ok, result = host.run(check=True, content=WEB)
    assert ok and not result["changed"]


def test_a_changed_file_keeps_its_owner_and_mode(host):
    host.path.write_text(WEB)
    host.path.chmod(0o640)
    ok, result = host.run(content=WEB_AND_GAME)
    assert ok and result["changed"]
    assert host.path.read_text() == WEB_AND_GAME
    assert stat.S_IMODE(os.stat(str(host.path)).st_mode) == 0o640
    assert sorted(os.listdir(str(host.path.parent))) == ["IPPortConfig.xml"]


def test_the_file_alone_differing_is_a_change_without_a_run(host):
    host.run(content=WEB)
    host.forget_calls()
    ok, result = host.run(content=WEB.replace("Web", "Web site"), diff=True)
    assert ok and result["changed"] and result["config_changed"]
    assert host.commands() == []
    assert len(result["diff"]) == 1


def test_content_that_cannot_be_loaded_fails_and_is_not_written(host):
    host.path.write_text(WEB)
    ok, result = host.run(content="not a configuration")
    assert not ok
    assert "exit status 2" in result["msg"] and "not well-formed" in result["msg"]
    assert host.path.read_text() == WEB
    assert host.commands() == []


def test_a_run_that_passes_steps_over_fails_with_them_and_its_status(host):
    ok, result = host.run(content=WEB.replace("8080", "80a"), check=True)
    assert ok and result["changed"], "check mode reports the predicted failure"
    assert result["plans"][0]["failures"][0]["Port"] == "80a"
    assert any("predicts 1 failure" in w for w in get_warning_messages())
    ok, result = host.run(content=WEB.replace("8080", "80a"))
    assert not ok
    assert result["rc"] == 3
    assert result["passed_over"] == ['CfgFireWall: FwOpenPort line 1 "Web": passed over setting Port: '
                                     'the port "80a" is not a port number from 1 to 65535']
    assert "steps were passed over" in result["msg"]


def test_absent_removes_and_a_rerun_changes_nothing(host):
    host.run(content=WEB_AND_GAME)
    host.forget_calls()
    ok, result = host.run(state="absent", check=True, diff=True)
    assert ok and result["changed"]
    assert host.commands() == []
    assert result["diff"] == [{"before_header": "portwright-cli plan clear: the host now",
                               "after_header": "portwright-cli plan clear: what would change",
                               "before": "PortRemoved Port=8080\nPortRemoved Port=27015\n", "after": ""}]
    ok, result = host.run(state="absent")
    assert ok and result["changed"] and not result["config_changed"]
    assert host.commands() == [["clear"]]
    assert host.state()["ports"] == []
    host.forget_calls()
    ok, result = host.run(state="absent")
    assert ok and not result["changed"]
    assert host.commands() == []


def test_absent_without_a_file_or_content_fails(host):
    ok, result = host.run(state="absent")
    assert not ok and "there is no IPPortConfig.xml" in result["msg"]


def test_query_returns_the_entries_as_data_and_changes_nothing(host):
    host.run(content=WEB)
    host.forget_calls()
    ok, result = host.run(state="query")
    assert ok and not result["changed"]
    assert result["firewall"]["GloballyOpenPorts"] == [{"Port": "8080", "Protocol": "6"}]
    assert result["gateway"]["StaticPortMappingCollection"] == [{"ExternalPort": "8080", "Protocol": "TCP"}]
    assert host.commands() == [["query-firewall"], ["query-gateway"]]


def test_parts_pick_the_commands(host):
    ok, result = host.run(content=WEB, parts=["firewall"], check=True)
    assert ok
    assert [p["command"] for p in result["plans"]] == ["config-firewall"]


def test_a_missing_executable_or_folder_is_named(host, tmp_path):
    ok, result = host.run(content=WEB, executable="no-such-portwright-cli")
    assert not ok and "no-such-portwright-cli is not on PATH" in result["msg"]
    ok, result = host.run(content=WEB, folder=str(tmp_path / "nowhere"))
    assert not ok and "does not exist" in result["msg"]
