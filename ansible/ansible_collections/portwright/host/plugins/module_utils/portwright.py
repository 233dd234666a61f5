# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
"""What the portwright module knows of portwright-cli: which commands a state and its parts
run, how their output is cut into result documents, how a plan reads, and when a run did not
do everything. Pure functions, so that the unit tests call them with canned output."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re
import tempfile
import xml.etree.ElementTree as ElementTree

# portwright-cli's exit statuses.
EXIT_SUCCESS = 0
EXIT_REPORTED_ERROR = 1  # a result document carries an Error (plan: a failure is predicted)
EXIT_ESCAPED_FAILURE = 2  # a failure escaped, or the command line or a file was refused
EXIT_PASSED_OVER = 3  # the documents say OK, but steps were passed over

EXIT_MEANINGS = {
    EXIT_SUCCESS: "every operation succeeded",
    EXIT_REPORTED_ERROR: "a result document reports an error",
    EXIT_ESCAPED_FAILURE: "a failure escaped an operation",
    EXIT_PASSED_OVER: "steps were passed over",
}

PARTS = ("firewall", "gateway", "pinholes")
DEFAULT_PARTS = ["firewall", "gateway"]

CONFIG_FILE_NAME = "IPPortConfig.xml"

# One command per part, or the mode when firewall and gateway go together (it also enables
# the UPnP framework service and clears each line before it configures it).
_COMMANDS = {
    "present": {"both": "config", "firewall": "config-firewall", "gateway": "config-gateway",
                "pinholes": "config-pinholes"},
    "absent": {"both": "clear", "firewall": "clear-firewall", "gateway": "clear-gateway",
               "pinholes": "clear-pinholes"},
    "query": {"firewall": "query-firewall", "gateway": "query-gateway",
              "pinholes": "query-pinholes"},
}

_LABEL = re.compile(r"^<!-- ([A-Za-z]+) -->$")


class PortwrightError(Exception):
    """Output of portwright-cli that cannot be read."""


def commands_for(state, parts):
    """The portwright-cli commands that bring the host to `state` for `parts`, in order."""
    wanted = [part for part in PARTS if part in parts]
    unknown = sorted(set(parts) - set(PARTS))
    if unknown:
        raise ValueError("unknown parts: %s (known: %s)" % (", ".join(unknown), ", ".join(PARTS)))
    if not wanted:
        raise ValueError("parts names nothing to do")
    table = _COMMANDS[state]
    commands = []
    if state != "query" and "firewall" in wanted and "gateway" in wanted:
        commands.append(table["both"])
        wanted = [part for part in wanted if part not in ("firewall", "gateway")]
    commands.extend(table[part] for part in wanted)
    return commands


def element_data(element):
    """An element as data: its text when it has no children; a list of its Line records when
    its children are Lines (a record list, also when empty and written <List />); else a dict
    of its children by name."""
    children = list(element)
    if not children:
        text = element.text or ""
        return text.strip() if "\n" in text else text
    if all(child.tag == "Line" for child in children):
        return [element_data(child) for child in children]
    return dict((child.tag, element_data(child)) for child in children)


# Sections that are record lists even when they hold no Line (an empty list is written
# <Changes />, which reads like an empty value).
_RECORD_LISTS = ("Changes", "Failures", "AuthorizedApplications", "GloballyOpenPorts",
                 "Services", "StaticPortMappingCollection", "Pinholes")


def document_data(text):
    """A result document as a dict of its root's children."""
    try:
        root = ElementTree.fromstring(text.strip().encode("utf-8"))
    except ElementTree.ParseError as e:
        raise PortwrightError("portwright-cli printed a document that is not XML (%s): %s"
                              % (e, text.strip()[:200]))
    data = element_data(root)
    if not isinstance(data, dict):
        data = {}
    for name in _RECORD_LISTS:
        if data.get(name) == "":
            data[name] = []
    return data


def split_documents(command, stdout):
    """The result documents that one command printed, each as
    {"operation": name, "document": text, "data": fields}. A mode labels each document with
    a line <!-- Operation -->; a label with nothing after it is an operation that answered
    with no document (EnableUPNPService when it succeeds). One operation prints its document
    alone, named after the command."""
    parts = []
    current = None
    lines = []
    for line in stdout.splitlines():
        label = _LABEL.match(line.strip())
        if label:
            if current is not None or "".join(lines).strip():
                parts.append((current or command, "\n".join(lines)))
            current = label.group(1)
            lines = []
        else:
            lines.append(line)
    if current is not None or "".join(lines).strip():
        parts.append((current or command, "\n".join(lines)))
    documents = []
    for operation, text in parts:
        text = text.strip()
        documents.append({"operation": operation, "document": text,
                          "data": document_data(text) if text else {}})
    return documents


def reported_errors(documents):
    """Each document that reports an error: operation, error number and description."""
    errors = []
    for doc in documents:
        data = doc["data"]
        if "Error" in data:
            errors.append({"operation": doc["operation"], "error": data.get("Error", ""),
                           "description": data.get("Description", "")})
    return errors


def passed_over(stderr):
    """The steps that a run passed over, as it told them on standard error."""
    return [line.split(": ", 1)[1] if line.startswith("portwright-cli: ") else line
            for line in stderr.splitlines() if ": passed over " in line]


def run_outcome(command, rc, stdout, stderr):
    """What one run of portwright-cli did: its documents, errors, passed-over steps, and
    whether it did everything that was asked ("done")."""
    documents = split_documents(command, stdout) if stdout.strip() else []
    errors = reported_errors(documents)
    skipped = passed_over(stderr)
    # A CLI without the distinct status still exits 0 after passing steps over; a configuring
    # command tells nothing that is no news (a clear tells each entry that was not there).
    configuring = command.startswith("config")
    done = rc == EXIT_SUCCESS and not errors and not (configuring and skipped)
    return {"command": command, "rc": rc, "rc_meaning": EXIT_MEANINGS.get(rc, "unknown status"),
            "documents": documents, "errors": errors, "passed_over": skipped,
            "stderr": stderr, "done": done}


def failure_message(outcome):
    """Why a run did not do everything, in words."""
    why = []
    for error in outcome["errors"]:
        why.append("%s: error %s: %s" % (error["operation"], error["error"], error["description"]))
    if outcome["passed_over"]:
        why.append("passed over: " + "; ".join(outcome["passed_over"]))
    if not why and outcome["stderr"].strip():
        why.append(outcome["stderr"].strip())
    return "portwright-cli %s did not do everything (exit status %d, %s)%s" % (
        outcome["command"], outcome["rc"], outcome["rc_meaning"],
        (": " + " | ".join(why)) if why else "")


def parse_plan(command, rc, stdout, stderr):
    """A plan's changes and predicted failures. A plan that could not be made (exit status 2,
    no document) raises PortwrightError with what portwright-cli said."""
    if rc not in (EXIT_SUCCESS, EXIT_REPORTED_ERROR, EXIT_PASSED_OVER) or not stdout.strip():
        raise PortwrightError("portwright-cli plan %s failed (exit status %d): %s"
                              % (command, rc, stderr.strip() or stdout.strip() or "no output"))
    data = document_data(stdout)
    changes = data.get("Changes") or []
    failures = data.get("Failures") or []
    findings = [line.split(": ", 1)[1] if line.startswith("portwright-cli: ") else line
                for line in stderr.splitlines() if line.strip()]
    return {"command": command, "rc": rc, "changes": changes, "failures": failures,
            "notices": findings, "passed_over": passed_over(stderr), "document": stdout.strip()}


def plan_foresees_trouble(plan):
    """Whether the plan predicts a failure or a step passed over (exit status 1 or 3)."""
    return bool(plan["failures"]) or plan["rc"] in (EXIT_REPORTED_ERROR, EXIT_PASSED_OVER)


def plan_diff(plan):
    """A plan as the two sides of a diff: what goes (each *Removed change) before, what comes
    (every other change, then each predicted failure) after; one line each."""
    before, after = [], []
    for change in plan["changes"]:
        kind = change.get("Change", "?")
        fields = " ".join("%s=%s" % (k, v) for k, v in change.items() if k != "Change")
        line = ("%s %s" % (kind, fields)).rstrip() + "\n"
        (before if kind.endswith("Removed") else after).append(line)
    for failure in plan["failures"]:
        after.append("FAILURE %s: %s %s\n" % (failure.get("Operation", "?"), failure.get("Error", ""),
                                              failure.get("Description", "")))
    for line in plan.get("passed_over", []):
        after.append("PASSED OVER %s\n" % line)
    return "".join(before), "".join(after)


def read_text(path):
    """The file's text, or None when there is no file."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8")
    except IOError as e:
        if e.errno == 2:  # ENOENT
            return None
        raise


def write_if_differs(path, content, atomic_move):
    """Replaces the file with `content` when its text differs; returns whether it wrote.
    The new text goes to a file beside it and is moved over it by `atomic_move(src, dest)`
    (AnsibleModule.atomic_move keeps the existing file's owner, mode and security context).
    An empty content never replaces a file."""
    if not content.strip():
        raise ValueError("the configuration is empty; an existing file is never replaced by an empty one")
    if read_text(path) == content:
        return False
    folder = os.path.dirname(path) or "."
    fd, temp = tempfile.mkstemp(prefix=".IPPortConfig.", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(content.encode("utf-8"))
            f.flush()
            os.fsync(f.fileno())
        atomic_move(temp, path)
    finally:
        if os.path.exists(temp):
            os.unlink(temp)
    return True
