"""What the end-to-end tests share: root and tool checks, the lab in its own
namespaces (a prefix and state folder per test, so tests never meet), its
event log, and a list of checks that decides the exit code."""
import argparse
import json
import os
import subprocess
import sys
import time

SKIP = 77


def build_and_source():
    """The command line CTest gives every end-to-end test: --build, --source."""
    args = argparse.ArgumentParser()
    args.add_argument("--build", required=True)
    args.add_argument("--source", required=True)
    return args.parse_args()


def require_root_and(*tools):
    if os.geteuid() != 0:
        print("SKIPPED: the end-to-end test makes network namespaces and needs root (CI runs it as root)")
        sys.exit(SKIP)
    for tool in tools:
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            print(f"SKIPPED: {tool} is missing; ./naxo installs it")
            sys.exit(SKIP)


def wait_for(pred, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.1)
    return False


class LabRun:
    def __init__(self, build, source, prefix, state):
        self.build = build
        self.netns = os.path.join(source, "tools/naxo-lab/netns.sh")
        self.state = state
        self.env = dict(os.environ, NAXO_LAB_STATE=state, NAXO_LAB_PREFIX=prefix)
        self.pc = prefix + "-pc"
        self.failures = []
        subprocess.run([self.netns, build, "down"], env=self.env, stdout=subprocess.DEVNULL)
        self.namespaces_before = self.namespaces()

    @staticmethod
    def namespaces():
        return subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)

    def lab(self, *a):
        subprocess.run([self.netns, self.build, *a], env=self.env, check=True, stdout=subprocess.DEVNULL)

    def events(self):
        with open(os.path.join(self.state, "events.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]

    def finish(self):
        self.check(self.namespaces_before == self.namespaces(), "no namespace left behind")
        print(f"{0 if self.failures else 1} passed, {len(self.failures)} failed")
        sys.exit(1 if self.failures else 0)
