"""End-to-end: the real program in the PC namespace of the lab, under Xvfb,
judged only by what the simulated devices and the update server saw."""
import csv
import glob
import hashlib
import os
import random
import subprocess
import tempfile
import time

from labrun import build_and_source, close_window, LabRun, require_root_and, wait_for

OUTDATED = ["dev1", "dev3", "dev5", "dev7"]  # dev7 comes back with its old build
CONFIRMED = ["dev1", "dev3", "dev5"]
DEADLINE_S = 20  # how long the program waits for a device to come back with the new build
CURRENT = ["dev2", "dev4", "dev6"]

opts = build_and_source()

require_root_and("Xvfb", "xdotool", "ip")
APP = os.path.join(opts.build, "src/app/naxo-updater")
SCENARIO = os.path.join(opts.source, "tests/e2e/e2e.json")
run = LabRun(opts.build, opts.source, "nxe", "/run/naxo-lab-e2e")
PC = run.pc
check, lab, events = run.check, run.lab, run.events


class Session:
    """Xvfb plus the program in the PC namespace."""

    def __init__(self):
        self.display = f":{random.randint(200, 400)}"
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1400x700x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{self.display[1:]}"), 5)
        self.data = tempfile.TemporaryDirectory()
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", XDG_DATA_HOME=self.data.name,
                   NAXO_RESET_DEADLINE_SECONDS=str(DEADLINE_S))
        self.app = subprocess.Popen(["ip", "netns", "exec", PC, APP], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def xdo(self, *a):
        return subprocess.run(["xdotool", *a], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True).stdout.split()

    def close(self):
        for p in (self.app, self.xvfb):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.data.cleanup()


def run_update():
    lab("up", "7", SCENARIO)
    s = Session()
    try:
        status_of = lambda dev: [e for e in events() if e.get("device") == dev and e.get("query") == "action=200"]
        check(wait_for(lambda: all(status_of(f"dev{k}") for k in range(1, 8)), 30),
              "every device got a status request")
        time.sleep(1.0)  # the rows are merged and drawn
        win = s.xdo("search", "--name", "^NAXO Updater$")
        check(bool(win), "the main window is there")
        if win:
            s.xdo("windowfocus", "--sync", win[0])
            s.xdo("key", "Return")
        done = lambda: all(any(e["event"] == "reset_end" and e["device"] == d for e in events()) for d in OUTDATED)
        check(wait_for(done, 60), "every outdated device reset")
        # After the reset each is asked for its status again.
        def asked_again():
            evs = events()
            for d in OUTDATED:
                t_reset = max(e["t"] for e in evs if e["event"] == "reset_end" and e["device"] == d)
                if not any(e.get("query") == "action=200" and e["device"] == d and e["t"] > t_reset for e in evs):
                    return False
            return True
        check(wait_for(asked_again, 15), "outdated devices asked for their status after the reset")
        time.sleep(4.5)  # a few more discovery rounds to time
        seen = events()  # before our own request to the server below
        firmware = subprocess.run(["ip", "netns", "exec", PC, "curl", "-s", "--noproxy", "*",
                                   "http://updates.naxo.example/QW58-Remote-Updater/NAXO_Firmware/NAXO_S_v1.2.3-45.naxo"],
                                  capture_output=True).stdout
        judge(seen, hashlib.sha256(firmware).hexdigest(), len(firmware))
        # The batch report, once every device has its verdict.
        pattern = os.path.join(s.data.name, "NAXO_Downloads", "NAXO_Update_*.csv")
        check(wait_for(lambda: glob.glob(pattern), DEADLINE_S + 10), "a batch report is written")
        judge_report(glob.glob(pattern))
        # The batch is over: its close asks nothing, and the program ends
        # with its window, every query and socket with it.
        win = s.xdo("search", "--onlyvisible", "--name", "^NAXO Updater$")
        closed = time.time()
        check(bool(win) and close_window(s.display, win[0]), "the window is asked to close")
        ended = wait_for(lambda: s.app.poll() is not None, 15)
        print(f"  the program ended {time.time() - closed:.1f} s after its window was asked to close" if ended
              else "  the program was still running 15 s after its window was asked to close")
        check(ended and s.app.returncode == 0, "the program ends with its window, exit 0")
    finally:
        s.close()
        lab("down")


def judge(evs, sha, size):
    check(size == 1500000, "the catalogue's firmware was fetched for comparison")
    grams = [e for e in evs if e["event"] == "datagram" and e["device"] == "dev1"]
    check(bool(grams) and all(e["hex"] == b"INX-DC".hex() for e in grams), "requests are exactly the six bytes INX-DC")
    check(all(e["port"] == 9454 and e["to"] == "255.255.255.255" and e["from"] == "198.18.0.100" for e in grams),
          "requests go from port 9454 to 255.255.255.255")
    # The first request comes from the search start; the timer's follow every 2000 ms.
    steady = [e for e in evs if e["event"] == "datagram" and e["device"] == "dev2"][1:]
    gaps = [b["t"] - a["t"] for a, b in zip(steady, steady[1:])]
    check(len(gaps) >= 3 and all(1700 <= g <= 2400 for g in gaps), f"a request about every 2000 ms: {gaps}")
    server = [e for e in evs if e.get("device") == "server"]
    check(bool(server) and grams[0]["t"] >= max(e["t"] for e in server),
          "no discovery request before the update check had ended")
    for d in OUTDATED:
        stored = [e for e in evs if e["event"] == "ftp_stored" and e["device"] == d]
        check(len(stored) == 1 and stored[0]["sha256"] == sha and stored[0]["path"] == "/update/firmware.naxo",
              f"{d}: one upload with the catalogue firmware's SHA-256")
        install = [e for e in evs if e.get("query") == "action=102" and e["device"] == d]
        check(len(install) == 1 and stored and install[0]["t"] >= stored[0]["t"] and install[0]["method"] == "POST",
              f"{d}: then the install request")
    for d in CURRENT:
        check(not any(e["event"] == "ftp_stored" and e["device"] == d for e in evs), f"{d}: up to date, no upload")


def judge_report(paths):
    if len(paths) != 1:
        check(False, f"one report: {paths}")
        return
    with open(paths[0], newline="", encoding="utf-8") as f:
        rows = {r["name"]: r for r in csv.DictReader(f)}
    check(os.path.exists(paths[0][:-4] + ".json"), "the report also as JSON")
    check(len(rows) == 4, f"one line per updated device: {sorted(rows)}")
    for k in (1, 3, 5):
        r = rows.get(f"E2E-{k}", {})
        check(r.get("result") == "confirmed" and r.get("build_after") == "v1.2.3-45"
              and r.get("expected_build") == "v1.2.3-45", f"E2E-{k}: confirmed with v1.2.3-45 in the report")
    old = rows.get("E2E-7, old", {})
    check(old.get("result") == "failed" and old.get("reason") == "Update failed: device still runs v1.2.3-40"
          and old.get("build_after") == "v1.2.3-40", "E2E-7: back with its old build, failed in the report")


def status_asked(evs, device):
    return any(e.get("query") == "action=200" and e.get("device") == device for e in evs)


def run_two_adapters():
    """Two adapters, dev1 behind the first (198.18.0.x, the default route),
    dev2 behind the second (198.19.0.x)."""
    lab("up", "2", SCENARIO, "--two-adapters")
    s = Session()
    try:
        dialog = wait_for(lambda: bool(s.xdo("search", "--name", "^Select Network Adapter$")), 20)
        check(dialog, "with two adapters the adapter dialog shows")
        main_hidden = not s.xdo("search", "--onlyvisible", "--name", "^NAXO Updater$")
        check(main_hidden, "before the main window")
        time.sleep(1)
        check(not any(e["event"] == "datagram" for e in events()), "nothing sent while the dialog is open")
        win = s.xdo("search", "--name", "^Select Network Adapter$")
        if win:  # "Use All": the button at (176, 195), 80 x 22 in the dialog
            s.xdo("mousemove", "--window", win[0], "216", "206", "click", "1")
        check(wait_for(lambda: status_asked(events(), "dev1") and status_asked(events(), "dev2"), 20),
              "Use All: the devices behind both adapters are asked for their status")
        grams = [e for e in events() if e["event"] == "datagram"]
        check(any(e["device"] == "dev1" and e["from"] == "198.18.0.100" for e in grams)
              and any(e["device"] == "dev2" and e["from"] == "198.19.0.100" for e in grams),
              "one request through each adapter")
    finally:
        s.close()
        lab("down")
    # "Use only Selected" on the second adapter: Down, then Enter.
    lab("up", "2", SCENARIO, "--two-adapters")
    s = Session()
    try:
        win = []
        wait_for(lambda: bool(win.extend(s.xdo("search", "--name", "^Select Network Adapter$")) or win), 20)
        if win:
            s.xdo("windowfocus", "--sync", win[0])
            s.xdo("key", "Down", "Return")
        check(wait_for(lambda: status_asked(events(), "dev2"), 20), "the second adapter alone: its device is found")
        time.sleep(2.5)  # another round
        evs = events()
        check(not status_asked(evs, "dev1") and not any(e["event"] == "datagram" and e["device"] == "dev1" for e in evs),
              "and nothing reaches the first adapter's network")
    finally:
        s.close()
        lab("down")


run_update()
run_two_adapters()
run.finish()
