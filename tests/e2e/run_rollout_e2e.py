"""End-to-end: naxo-cli's staged rollouts in the lab's namespaces (follow,
canary, waves, halt, retry), judged by exit codes and by the order in which
the simulated devices saw their uploads."""
import glob
import json
import os
import subprocess
import tempfile

from labrun import build_and_source, LabRun, require_root_and

opts = build_and_source()

require_root_and("ip")
CLI = os.path.join(opts.build, "src/cli/naxo-cli")
run = LabRun(opts.build, opts.source, "nxr", "/run/naxo-lab-rollout")
check = run.check
data = tempfile.TemporaryDirectory()
IP = {f"R-{k}": f"198.18.0.{10 + k}" for k in range(1, 5)}


def cli(*a):
    env = dict(os.environ, XDG_DATA_HOME=data.name)
    p = subprocess.run(["ip", "netns", "exec", run.pc, CLI, *a], env=env, capture_output=True, text=True,
                       timeout=180, stdin=subprocess.DEVNULL)
    print(f"$ naxo-cli {' '.join(a)}  -> exit {p.returncode}")
    for line in (p.stdout.strip().splitlines()[-6:] + [f"stderr: {l}" for l in p.stderr.strip().splitlines()]):
        print("  " + line)
    return p


def since(before, kind):
    """(time, device) of the events of this kind after the first `before` events."""
    return [(e["t"], e["device"]) for e in run.events()[before:] if e["event"] == kind]


def order(before, kind="ftp_login"):
    return [d for _, d in sorted(since(before, kind))]


run.lab("up", "4", os.path.join(opts.source, "tests/e2e/rollout.json"))
try:
    # Follow: R-3 is powered on 5 s after the lab; it joins when it answers.
    before = len(run.events())
    follow = cli("update", "--all-outdated", "--follow", "15", "--yes")
    check(follow.returncode == 1, "follow: exit 1 (R-4 fails its install)")
    check(sorted(order(before)) == ["dev1", "dev2", "dev3", "dev4"], f"follow: every outdated device was started: {order(before)}")
    logins = dict((d, t) for t, d in sorted(since(before, "ftp_login"), reverse=True))  # each device's first
    check("dev3" in logins and logins["dev3"] - min(logins["dev1"], logins["dev2"]) > 2000,
          "follow: R-3 started only after it came up, seconds after the others")
    check("R-3, late" in follow.stdout and "Reset OK" in follow.stdout, "follow: R-3 got its own verdict")

    macs = {}
    listed = cli("list", "--json", "--wait", "3")
    for d in json.loads(listed.stdout).get("devices", []):
        macs[d["name"]] = d["mac"]
    check(len(macs) == 4, "all four listed")

    # Canary: R-2 first, and only once it is confirmed the others.
    before = len(run.events())
    canary = cli("update", "--mac", f"{macs['R-2']},{macs['R-1']},{macs['R-3, late']}", "--canary", "1", "--yes",
                 "--wait", "3")
    check(canary.returncode == 0, "canary: exit 0")
    back = [t for t, d in since(before, "reset_end") if d == "dev2"]
    others = [t for t, d in since(before, "ftp_login") if d in ("dev1", "dev3")]
    print(f"  uploads in order: {order(before)}")
    check(bool(back) and len(others) == 2 and min(others) > back[0], "canary: the others start after R-2 is back")

    # A failed canary: nothing else is touched.
    before = len(run.events())
    bad = cli("update", "--mac", f"{macs['R-4, bad']},{macs['R-1']}", "--canary", "1", "--yes", "--wait", "3")
    check(bad.returncode == 1 and order(before) == ["dev4"], f"canary fails: only R-4 touched: {order(before)}")
    check("canary 198.18.0.14 failed" in bad.stderr, "canary fails: the run says why")

    # Waves: two at a time.
    before = len(run.events())
    waves = cli("update", "--mac", ",".join(macs[n] for n in ("R-1", "R-2", "R-3, late")), "--max-parallel", "2",
                "--yes", "--wait", "3")
    edges = sorted([(t, 1) for t, _ in since(before, "ftp_login")] + [(t, -1) for t, _ in since(before, "install_done")])
    most, open_ = 0, 0
    for _, step in edges:
        open_ += step
        most = max(most, open_)
    print(f"  uploads in order: {order(before)}")
    check(waves.returncode == 0 and most <= 2 and len(order(before)) == 3, f"waves: at most 2 at once (saw {most})")

    # Halt: R-4 first, one at a time: the rest are not started.
    before = len(run.events())
    halt = cli("update", "--mac", f"{macs['R-4, bad']},{macs['R-1']},{macs['R-2']}", "--max-parallel", "1",
               "--halt-on-failure", "--yes", "--wait", "3")
    check(halt.returncode == 1 and order(before) == ["dev4"], f"halt: nothing after R-4: {order(before)}")
    check("Not started: halted after 198.18.0.14 failed" in halt.stdout, "halt: the others say why")

    # Retry: the failed devices of the last report, and only those.
    report = sorted(glob.glob(os.path.join(data.name, "NAXO_Downloads", "NAXO_Update_*.json")))[-1]
    before = len(run.events())
    retry = cli("update", "--retry", report, "--yes", "--wait", "3")
    check(sorted(order(before)) == ["dev1", "dev2", "dev4"], f"retry: R-4 and the two not started: {order(before)}")
    check(retry.returncode == 1, "retry: exit 1 (R-4 still fails)")
finally:
    run.lab("down")
run.finish()
