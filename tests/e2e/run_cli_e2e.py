"""End-to-end: naxo-cli in the PC namespace of the lab, without a display,
judged by its exit codes, its JSON and what the simulated devices saw."""
import json
import os
import signal
import subprocess
import tempfile
import time

from labrun import build_and_source, LabRun, require_root_and

opts = build_and_source()

require_root_and("ip")
CLI = os.path.join(opts.build, "src/cli/naxo-cli")
SCENARIO = os.path.join(opts.source, "tests/e2e/e2e.json")
run = LabRun(opts.build, opts.source, "nxc", "/run/naxo-lab-cli")
check = run.check
data = tempfile.TemporaryDirectory()


def cli(*a, timeout=120):
    env = dict(os.environ, XDG_DATA_HOME=data.name)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    p = subprocess.run(["ip", "netns", "exec", run.pc, CLI, *a], env=env, capture_output=True, text=True,
                       timeout=timeout, stdin=subprocess.DEVNULL)
    print(f"$ naxo-cli {' '.join(a)}  -> exit {p.returncode}")
    if p.stderr:
        print("  stderr: " + p.stderr.strip().replace("\n", "\n  stderr: "))
    return p


def stored(evs):
    return sorted({e["device"] for e in evs if e["event"] == "ftp_stored"})


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


run.lab("up", "7", SCENARIO)
try:
    listed = cli("list", "--json", "--wait", "3")
    check(listed.returncode == 0, "list exits 0")
    devices = json.loads(listed.stdout or "{}").get("devices", [])
    by_name = {d["name"]: d for d in devices}
    check(len(devices) == 7 and all(f"E2E-{k}" in by_name for k in range(1, 7)), f"list --json lists every device: {sorted(by_name)}")
    check(by_name.get("E2E-1", {}).get("outdated") is True and by_name.get("E2E-2", {}).get("outdated") is False,
          "each with whether it is outdated")
    check(not stored(run.events()), "listing uploads nothing")

    # One device by MAC: only it is touched, although four are outdated.
    mac1 = by_name.get("E2E-1", {}).get("mac", "")
    one = cli("update", "--mac", mac1, "--yes", "--wait", "3", "--deadline", "20")
    check(one.returncode == 0, "update --mac of a device that confirms exits 0")
    check(stored(run.events()) == ["dev1"], f"update --mac touches only that device: {stored(run.events())}")
    check(one.stdout.strip().splitlines()[-1].startswith("Update finished: 1 confirmed, 0 failed"),
          "and says so in its last line")

    # Every outdated device; E2E-7 comes back with its old build.
    before = len(run.events())
    batch = cli("update", "--all-outdated", "--yes", "--json", "--wait", "3", "--deadline", "20")
    check(batch.returncode == 1, f"one failing device: exit 1 (got {batch.returncode})")
    lines = json_lines(batch.stdout)
    summary = lines[-1] if lines else {}
    check(summary.get("event") == "summary" and summary.get("exit_code") == 1, "the last line is the summary")
    results = {d.get("name"): d for d in summary.get("devices", [])}
    check(sorted(results) == ["E2E-3", "E2E-5", "E2E-7, old"], f"the batch is the outdated devices: {sorted(results)}")
    check(all(results.get(n, {}).get("result") == "confirmed" for n in ("E2E-3", "E2E-5")), "the others confirmed")
    old = results.get("E2E-7, old", {})
    check(old.get("result") == "failed" and old.get("reason") == "Update failed: device still runs v1.2.3-40",
          f"the failing device named with its reason: {old}")
    check(stored(run.events()[before:]) == ["dev3", "dev5", "dev7"], "uploads went to exactly those devices")
    check(all(l.get("event") in ("report", "verdict") for l in lines[:-1]) and len(lines) > 10,
          "JSON lines: reports and verdicts, then the summary")
    check(os.path.isfile(summary.get("report") or ""), "the batch report is written")
    print("  first JSON lines:\n  " + "\n  ".join(batch.stdout.splitlines()[:5]))

    # Ctrl+C while it waits for E2E-7 to come back: 130 within seconds,
    # every worker joined, nothing half-written left. A closed terminal
    # (SIGHUP) is the same.
    env = dict(os.environ, XDG_DATA_HOME=data.name)
    for name, signals, expected in (("SIGINT", [signal.SIGINT], 130), ("SIGHUP", [signal.SIGHUP], 130)):
        proc = subprocess.Popen(["ip", "netns", "exec", run.pc, CLI, "update", "--all-outdated", "--yes", "--json",
                                 "--wait", "3", "--deadline", "60"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        time.sleep(6)
        signalled = time.time()
        for sig in signals:
            proc.send_signal(sig)
            time.sleep(0.05)
        out, err = proc.communicate(timeout=30)
        took = time.time() - signalled
        print(f"$ naxo-cli update --all-outdated ({name} after 6 s) -> exit {proc.returncode} after {took:.1f} s")
        print("  stderr: " + err.strip())
        check(proc.returncode == expected and took < 5, f"{name}: exit {expected} within a few seconds")
        if expected == 130:
            check(err.startswith("naxo-cli: Interrupted"), "and one sentence that says so")
            downloads = os.path.join(data.name, "NAXO_Downloads")
            leftovers = [n for n in os.listdir(downloads) if not (n.endswith(".csv") or n.endswith(".json")
                                                                  or n in ("NAXOInfo", "archive") or n.endswith(".naxo"))]
            check(not leftovers, f"no temporary file left: {leftovers}")

    # Nothing left to do: exit 0 with a note.
    nothing = cli("update", "--ip", "198.18.0.12", "--yes", "--wait", "2")
    check(nothing.returncode == 0 and "Update finished: 1 confirmed" in nothing.stdout,
          "update --ip of a current device updates it anyway (chosen by hand)")
    usage = cli("update", "--all-outdated", "--adapter", "wlan9", "--yes")
    check(usage.returncode == 2 and usage.stderr.startswith("naxo-cli: No network adapter named 'wlan9'"),
          "an unknown adapter is a usage error")
finally:
    run.lab("down")


def ips(listing):
    return sorted(d["ip"] for d in json.loads(listing.stdout or "{}").get("devices", []))


# Two adapters, devices behind both, the default route on the first.
run.lab("up", "4", SCENARIO, "--two-adapters")
try:
    every = cli("list", "--json", "--wait", "3")
    print(f"  all adapters: {ips(every)}")
    check(ips(every) == ["198.18.0.11", "198.18.0.12", "198.19.0.13", "198.19.0.14"],
          "with every adapter, the devices of both networks are listed")
    for adapter, net in (("eth0", "198.18.0."), ("eth1", "198.19.0.")):
        one = cli("list", "--json", "--wait", "3", "--adapter", adapter)
        print(f"  only {adapter}: {ips(one)}")
        check(one.returncode == 0 and ips(one) and all(ip.startswith(net) for ip in ips(one)) and len(ips(one)) == 2,
              f"with only {adapter}, exactly the devices of its network")
    grams = [e for e in run.events() if e["event"] == "datagram"]
    for device, pc in (("dev1", "198.18.0.100"), ("dev3", "198.19.0.100")):
        seen = [e for e in grams if e["device"] == device]
        check(bool(seen) and all(e["from"] == pc and e["to"] == "255.255.255.255" and e["port"] == 9454 for e in seen),
              f"{device} gets the broadcast from the PC's address on its network ({pc})")
    first = [e for e in grams if e["device"] == "dev1"]
    third = [e for e in grams if e["device"] == "dev3"]
    print(f"  datagrams seen: dev1 {len(first)}, dev3 {len(third)}")
    # An adapter that comes up while the tool searches is searched from the next round on.
    subprocess.run(["ip", "-n", run.pc, "link", "set", "eth1", "down"], check=True)
    env = dict(os.environ, XDG_DATA_HOME=data.name)
    later = subprocess.Popen(["ip", "netns", "exec", run.pc, CLI, "list", "--json", "--wait", "8"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    time.sleep(3)
    subprocess.run(["ip", "-n", run.pc, "link", "set", "eth1", "up"], check=True)
    out, _ = later.communicate(timeout=60)
    late_ips = sorted(d["ip"] for d in json.loads(out or "{}").get("devices", []))
    print(f"  eth1 up 3 s into an 8 s search: {late_ips}")
    check(late_ips == ["198.18.0.11", "198.18.0.12", "198.19.0.13", "198.19.0.14"],
          "an adapter that comes up during the search is searched too")
    before = len(run.events())
    both = cli("update", "--all-outdated", "--yes", "--json", "--wait", "3", "--deadline", "20")
    summary = (json_lines(both.stdout) or [{}])[-1]
    confirmed = sorted(d.get("ip") for d in summary.get("devices", []) if d.get("result") == "confirmed")
    check(both.returncode == 0 and confirmed == ["198.18.0.11", "198.19.0.13"],
          f"an update reaches an outdated device on each network and each confirms: {confirmed}")
    check(stored(run.events()[before:]) == ["dev1", "dev3"], "uploads went to exactly those two")
finally:
    run.lab("down")

# Identity on a hostile LAN: a made-up MAC from a real device's address, one
# MAC announced by two peers, and a build with terminal controls.
IDENTITY = {
    "count": 4,
    "server": {"build": "v1.2.3", "buildMinor": "45", "fileName": "NAXO_S_v1.2.3-45.naxo", "size": 300000},
    "devices": [
        {"name": "ID-1", "build": "v1.2.3-40", "resetMs": 1000, "alsoAnnounces": "02:66:66:66:66:66"},
        {"name": "ID-2", "build": "v1.2.3-40", "resetMs": 1000, "mac": "02AB00000077"},
        {"name": "ID-3", "build": "v1.2.3-40", "resetMs": 1000, "mac": "02AB00000077"},
        {"name": "ID-4", "build": "v1.2.3-40\u001b[31m\u202eevil\u0085", "resetMs": 1000},
    ],
}
with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
    json.dump(IDENTITY, f)
run.lab("up", "4", f.name)
try:
    by_ip = cli("update", "--ip", "198.18.0.11", "--yes", "--wait", "6", "--deadline", "15")
    uploads = [e for e in run.events() if e["event"] == "ftp_stored"]
    installs = [e for e in run.events() if e["event"] == "http" and e.get("query") == "action=102"]
    print(f"  --ip: exit {by_ip.returncode}, {len(uploads)} uploads, {len(installs)} install requests")
    # Seen before the start, the second MAC is a conflict and nothing is
    # sent; seen after it, the batch's pin holds. Never a second job.
    conflict = by_ip.returncode == 1 and "Address conflict: 198.18.0.11 answers for 02:66:66:66:66:66 too" in by_ip.stderr
    check((conflict and not uploads and not installs) or (by_ip.returncode == 0 and len(uploads) == len(installs) == 1),
          "--ip of an address that answers for a second MAC: one job at most, or a conflict")
    before = len(run.events())
    follow = cli("update", "--mac", "02:AB:00:00:00:77", "--follow", "8", "--yes")
    check(follow.returncode == 1 and "Device 02:AB:00:00:00:77 was not updated: MAC conflict: " in follow.stderr,
          "--follow of a MAC that two peers announce: a conflict, exit 1")
    check(not stored(run.events()[before:]), "and neither peer got an upload")
    verbose = subprocess.run(["ip", "netns", "exec", run.pc, CLI, "list", "--verbose", "--wait", "3"],
                             env=dict(os.environ, XDG_DATA_HOME=data.name), capture_output=True, timeout=60,
                             stdin=subprocess.DEVNULL)
    err = verbose.stderr.decode("utf-8", "replace")
    controls = sorted({hex(ord(c)) for c in err if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F
                       or c in "\u061c\u200e\u200f" or 0x202A <= ord(c) <= 0x202E or 0x2066 <= ord(c) <= 0x2069})
    check(verbose.returncode == 0 and "\\x1b[31m\\u202eevil" in err and not controls,
          f"--verbose shows a device's controls as escapes, never as bytes: {controls}")
finally:
    run.lab("down")
    os.unlink(f.name)


# Signed firmware: a release signed with Debian's minisign, a man in the
# middle, then the same PC cut off from the server, and a bundle carried to
# a PC that never saw it.
def lab_json(server_extra):
    scenario = {
        "count": 3,
        "server": {"build": "v1.2.3", "buildMinor": "45", "fileName": "NAXO_S_v1.2.3-45.naxo", "size": 400000,
                   "sha256": "good", **server_extra},
        "devices": [{"name": f"SIG-{k}", "build": "v1.2.3-40", "resetMs": 1000} for k in (1, 2)]
                   + [{"name": "SIG-3", "build": "v1.2.3-45"}],
    }
    path = os.path.join(keys.name, "scenario.json")
    with open(path, "w") as out:
        json.dump(scenario, out)
    return path


def uploads():
    return len([e for e in run.events() if e["event"] == "ftp_stored"])


def with_data(folder, *a):
    env = dict(os.environ, XDG_DATA_HOME=folder)
    p = subprocess.run(["ip", "netns", "exec", run.pc, CLI, *a], env=env, capture_output=True, text=True,
                       timeout=120, stdin=subprocess.DEVNULL)
    print(f"$ naxo-cli {' '.join(a)}  -> exit {p.returncode}")
    if p.stderr:
        print("  stderr: " + p.stderr.strip().replace("\n", "\n  stderr: "))
    return p


keys = tempfile.TemporaryDirectory()
pub, sec = os.path.join(keys.name, "release.pub"), os.path.join(keys.name, "release.key")
subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", sec], check=True, capture_output=True)
key_id = open(pub).readline().split()[-1].rjust(16, "0")
# The genuine image, as the lab generates it, signed; and a changed copy.
run.lab("up", "3", lab_json({}))
genuine = subprocess.run(["ip", "netns", "exec", run.pc, "curl", "-sf",
                          "http://updates.naxo.example/QW58-Remote-Updater/NAXO_Firmware/NAXO_S_v1.2.3-45.naxo"],
                         capture_output=True).stdout
run.lab("down")
image = os.path.join(keys.name, "NAXO_S_v1.2.3-45.naxo")
with open(image, "wb") as out:
    out.write(genuine)
subprocess.run(["minisign", "-S", "-s", sec, "-m", image], check=True, capture_output=True)
tampered = os.path.join(keys.name, "tampered", "NAXO_S_v1.2.3-45.naxo")
os.makedirs(os.path.dirname(tampered))
with open(tampered, "wb") as out:
    out.write(genuine[:1000] + bytes([genuine[1000] ^ 0x5A]) + genuine[1001:])
pc_online, pc_offline = tempfile.TemporaryDirectory(), tempfile.TemporaryDirectory()
try:
    check(len(genuine) == 400000, f"the genuine image was fetched ({len(genuine)} bytes)")
    run.lab("up", "3", lab_json({"imageFile": tampered, "signatureFile": image + ".minisig"}))
    mitm = with_data(pc_online.name, "update", "--all-outdated", "--yes", "--wait", "3", "--trusted-key", pub)
    check(mitm.returncode == 3 and "Firmware refused: signature does not match the file" in mitm.stderr,
          "a man in the middle with a matching catalogue digest: refused, exit 3")
    check(uploads() == 0, "and the lab saw no upload")
    run.lab("down")

    run.lab("up", "3", lab_json({"imageFile": image, "signatureFile": image + ".minisig"}))
    honest = with_data(pc_online.name, "update", "--all-outdated", "--yes", "--json", "--wait", "3",
                       "--deadline", "20", "--trusted-key", pub)
    summary = (json_lines(honest.stdout) or [{}])[-1]
    signers = {d.get("firmware_signer") for d in summary.get("devices", [])}
    check(honest.returncode == 0 and uploads() == 2 and signers == {key_id},
          f"the signed release updates both outdated devices, signer {key_id} in the report: {signers}")
    run.lab("down")

    # Cut off: the PC no longer finds the update server's name (no DNS in
    # a show network), so the check cannot reach it.
    run.lab("up", "3", lab_json({}))
    with open(f"/etc/netns/{run.pc}/hosts", "w") as hosts:
        hosts.write("127.0.0.1 localhost\n")
    offline = with_data(pc_online.name, "check", "--trusted-key", pub)
    check(offline.returncode == 0 and "Offline: NAXO_S_v1.2.3-45.naxo, kept " in offline.stdout,
          "server down: the check takes the kept firmware and says so")
    exported = os.path.join(pc_online.name, "v1.2.3-45.naxobundle")
    ex = with_data(pc_online.name, "firmware", "export", "v1.2.3-45", exported)
    im = with_data(pc_offline.name, "firmware", "import", exported, "--trusted-key", pub)
    check(ex.returncode == 0 and im.returncode == 0 and key_id in im.stdout,
          "a bundle exported on one PC is imported on another, signer named")
    far = with_data(pc_offline.name, "update", "--all-outdated", "--yes", "--wait", "3", "--deadline", "20",
                    "--trusted-key", pub)
    check(far.returncode == 0 and "Update finished: 2 confirmed, 0 failed" in far.stdout and uploads() == 2,
          "and updates both outdated devices without ever reaching the server")
finally:
    run.lab("down")
    for folder in (keys, pc_online, pc_offline):
        folder.cleanup()
    data.cleanup()
run.finish()
