#!/usr/bin/env python3
"""The README's "Try it by hand" steps, run as they are written there.

Every "$ " line of the section's console block is run (as root, from the source folder) and
what it prints, standard output and standard error together, is compared with the lines
that follow it: a line "..." stands for any lines, "..." within a line for any text. The
lab's name "try" becomes one of this run's own, so that runs at the same time do not meet.
Also: the shell that the section names opens, and the firewall store is the lab's, never
the machine's own.

usage: try_by_hand_test.py SOURCE_FOLDER BUILD_FOLDER
"""
import os
import re
import subprocess
import sys
import time

source, build = sys.argv[1], sys.argv[2]
lab = f"try{os.getpid()}"
failed = 0
passed = 0


def unavailable(why):
    required = os.environ.get("PORTWRIGHT_LAB_REQUIRED", "")
    if required not in ("", "0"):
        print(f"FAILED: {why} (PORTWRIGHT_LAB_REQUIRED is set: lab tests may not skip)")
        sys.exit(1)
    print(f"skipped: {why}")
    sys.exit(77)


def check(description, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print(f"FAILED: {description}")
        if detail:
            print(detail)


def steps_from_readme():
    """[(command, expected lines)] from the first console block of "## Try it by hand"."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## Try it by hand\n(.*?)(?=^## )", text, re.S | re.M)
    if not section:
        raise SystemExit("FAILED: README.md has no section \"Try it by hand\"")
    block = re.search(r"^```console\n(.*?)^```", section.group(1), re.S | re.M)
    if not block:
        raise SystemExit("FAILED: the section \"Try it by hand\" has no console block")
    steps = []
    for line in block.group(1).splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
        else:
            raise SystemExit(f"FAILED: the console block starts with output: {line!r}")
    return steps


def ours(text):
    """The README's lab name replaced by this run's."""
    return re.sub(r"\btry\b", lab, text)


def pattern(expected):
    parts = []
    for line in expected:
        if line == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append(".*".join(re.escape(p) for p in line.split("...")) + r"\n")
    return re.compile("".join(parts))


def run(command, stdin=None):
    env = dict(os.environ, PORTWRIGHT_BUILD=build)
    started = time.monotonic()
    done = subprocess.run(["bash", "-c", command], cwd=source, env=env, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=120)
    return done.returncode, done.stdout, time.monotonic() - started


def machine_store():
    try:
        with open("/var/lib/portwright/firewall.xml", "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


if os.geteuid() != 0:
    unavailable("needs root for network namespaces")

steps = steps_from_readme()
check("the console block has lab up first and lab down last",
      steps and steps[0][0] == "bash scripts/lab up try"
      and steps[-1][0] == "bash scripts/lab down try",
      "\n".join(command for command, _ in steps))
before = machine_store()
try:
    for command, expected in steps:
        command, expected = ours(command), [ours(line) for line in expected]
        status, printed, took = run(command)
        print(f"{took:6.2f} s  {command}")
        check(f"{command} exits 0", status == 0, f"  exit status {status}\n{printed}")
        check(f"{command} prints what the README shows",
              pattern(expected).fullmatch(printed if printed.endswith("\n") or not printed
                                          else printed + "\n"),
              "  expected:\n" + "\n".join(expected) + "\n  got:\n" + printed)
        if command == f"bash scripts/lab shell {lab} portwright-cli config":
            store = f"/run/portwright-lab/{lab}/varlib/portwright/firewall.xml"
            check("config keeps its firewall store in the lab", os.path.exists(store))
            # The shell without a command, fed from standard input.
            status, printed, _ = run(f"bash scripts/lab shell {lab}",
                                     "echo \"in $PWD\"\nportwright-cli query-gateway\nexit\n")
            check("the shell runs in the lab's program folder with the programs on PATH",
                  status == 0 and f"in /run/portwright-lab/{lab}/app\n" in printed
                  and "<Count>2</Count>" in printed, printed)
    check("the machine's own firewall store is as it was", machine_store() == before)
    check("lab down leaves nothing of the lab",
          not os.path.exists(f"/run/portwright-lab/{lab}")
          and f"pwlab-{lab}-" not in subprocess.run(["ip", "netns", "list"], text=True,
                                                    stdout=subprocess.PIPE).stdout)
finally:
    subprocess.run(["bash", os.path.join(source, "scripts/lab"), "down", lab],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
