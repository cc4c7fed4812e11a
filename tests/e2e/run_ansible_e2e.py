"""End-to-end: the example playbook (examples/ansible) run with Debian's
Ansible on the lab's PC namespace (local connection): it lists, updates
with one canary and halt on failure, and fails when a device fails. It
refuses to run without the firmware's SHA-256, and with a choice that
would smuggle in another option."""
import json
import os
import subprocess
import tempfile

from labrun import build_and_source, LabRun, require_root_and

opts = build_and_source()

require_root_and("ip", "ansible-playbook")
CLI = os.path.join(opts.build, "src/cli/naxo-cli")
PLAYBOOK = os.path.join(opts.source, "examples/ansible")
run = LabRun(opts.build, opts.source, "nxa", "/run/naxo-lab-ansible")
check = run.check
data = tempfile.TemporaryDirectory()
reports = tempfile.TemporaryDirectory()


def play(*extra):
    config = os.path.join(data.name, "ansible.cfg")  # no system or user configuration comes in
    open(config, "w").close()
    env = dict(os.environ, XDG_DATA_HOME=data.name, ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0",
               ANSIBLE_LOCAL_TEMP=os.path.join(data.name, "ansible-tmp"), ANSIBLE_CONFIG=config)
    p = subprocess.run(["ip", "netns", "exec", run.pc, "ansible-playbook", "-i",
                        os.path.join(PLAYBOOK, "inventory.ini"), os.path.join(PLAYBOOK, "update.yml"),
                        "-e", f"naxo_cli={CLI}", "-e", "naxo_wait=3", "-e", f"naxo_reports={reports.name}", *extra],
                       env=env, capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    recap = [l for l in p.stdout.splitlines() if l.startswith("localhost ") and "ok=" in l]
    print(f"$ ansible-playbook update.yml {' '.join(extra)}  -> exit {p.returncode}")
    print("  " + (recap[-1] if recap else p.stdout[-2000:] + p.stderr[-2000:]))
    return p, recap[-1] if recap else ""


run.lab("up", "3", os.path.join(opts.source, "tests/e2e/ansible.json"))
try:
    listed = json.loads(subprocess.run(["ip", "netns", "exec", run.pc, CLI, "list", "--json", "--wait", "3"],
                                       capture_output=True, text=True,
                                       env=dict(os.environ, XDG_DATA_HOME=data.name)).stdout)
    macs = {d["name"]: d["mac"] for d in listed.get("devices", [])}
    check(len(macs) == 3, "three devices in the lab")
    checked = json.loads(subprocess.run(["ip", "netns", "exec", run.pc, CLI, "check", "--json"],
                                        capture_output=True, text=True,
                                        env=dict(os.environ, XDG_DATA_HOME=data.name)).stdout)
    pin = checked.get("firmware", {}).get("sha256", "")
    check(len(pin) == 64, "the firmware's SHA-256 from naxo-cli check")

    unpinned, recap = play("-e", f"naxo_choice='--mac {macs.get('A-1')}'")
    check(unpinned.returncode != 0 and "naxo_sha256 must be" in unpinned.stdout, "no play without a pin")
    smuggled, recap = play("-e", f"naxo_sha256={pin}", "-e", "naxo_choice='--all-outdated --firmware /etc/hostname'")
    check(smuggled.returncode != 0 and "naxo_sha256 must be" in smuggled.stdout, "no option smuggled in a variable")
    check(not [e for e in run.events() if e.get("event") == "ftp_stored"], "neither sent anything to a device")

    good, recap = play("-e", f"naxo_sha256={pin}", "-e", f"naxo_choice='--mac {macs.get('A-1')},{macs.get('A-2')}'")
    check(good.returncode == 0 and "failed=0" in recap, "the play passes when every device is confirmed")
    check("3 devices, 3 outdated" in good.stdout, "the first play lists the devices")
    summary = os.path.join(reports.name, "localhost.json")
    check(os.path.isfile(summary) and json.load(open(summary)).get("confirmed") == 2, "the site's summary is kept")

    bad, recap = play("-e", f"naxo_sha256={pin}")  # every outdated device: A-3 fails
    check(bad.returncode != 0 and "failed=1" in recap, "the play fails when a device fails")
    check(os.path.isfile(summary) and json.load(open(summary)).get("failed") == 1, "and still keeps the summary")
finally:
    run.lab("down")
run.finish()
