"""End-to-end on the Windows build: naxo-updater.exe and naxo-cli.exe under
wine in the PC namespace of the lab (the Linux lab, on real sockets), judged
by what the simulated devices saw and by the batch reports; then the
installer, installed and removed silently.

Wine's sockets live in the namespace where its wineserver started, so every
run here uses a prefix of its own and starts wine inside the namespace."""
import argparse
import csv
import glob
import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time

from labrun import LabRun, require_root_and, wait_for

OUTDATED = ["dev1", "dev3", "dev5", "dev7"]  # dev7 comes back with its old build
DEADLINE_S = 20

args = argparse.ArgumentParser()
args.add_argument("--build", required=True, help="the Linux build (the lab)")
args.add_argument("--source", required=True)
args.add_argument("--win", required=True, help="the Windows programs with their DLLs")
args.add_argument("--installer", default="")
args.add_argument("--screenshot", default="")
opts = args.parse_args()

require_root_and("Xvfb", "xdotool", "ip", "wine", "import")
SCENARIO = os.path.join(opts.source, "tests/e2e/e2e.json")
run = LabRun(opts.build, opts.source, "nxw", "/run/naxo-lab-win")
PC = run.pc
check, lab, events = run.check, run.lab, run.events
work = tempfile.TemporaryDirectory()
PREFIX = os.path.join(work.name, "wineprefix")


def wine_env(**extra):
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all",
               WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d",
               NAXO_RESET_DEADLINE_SECONDS=str(DEADLINE_S), WINENAXO_RESET_DEADLINE_SECONDS=str(DEADLINE_S))
    env.update(extra)
    return env


def in_pc(*cmd):
    return ["ip", "netns", "exec", PC, *cmd]


def wineserver_kill():
    subprocess.run(["wineserver", "-k"], env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def appdata():
    found = glob.glob(os.path.join(PREFIX, "drive_c/users/*/AppData/Roaming"))
    return found[0] if found else ""


def stored(evs):
    return sorted({e["device"] for e in evs if e["event"] == "ftp_stored"})


# A prefix of our own, made outside any namespace once (wineboot is slow).
subprocess.run(["wineboot", "-i"], env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
subprocess.run(["wineserver", "-w"], env=wine_env())
wineserver_kill()


def run_window():
    lab("up", "7", SCENARIO)
    display = f":{random.randint(401, 600)}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1400x700x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"), 5)
    env = wine_env(DISPLAY=display)
    app = subprocess.Popen(in_pc("wine", os.path.join(opts.win, "naxo-updater.exe")), env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    xdo = lambda *a: subprocess.run(["xdotool", *a], env=dict(os.environ, DISPLAY=display),
                                    capture_output=True, text=True).stdout.split()
    try:
        status_of = lambda dev: [e for e in events() if e.get("device") == dev and e.get("query") == "action=200"]
        check(wait_for(lambda: all(status_of(f"dev{k}") for k in range(1, 8)), 90),
              "windows: every device got a status request from naxo-updater.exe")
        time.sleep(1.5)
        win = xdo("search", "--name", "^NAXO Updater$")
        check(bool(win), "windows: the main window is there")
        if win:
            xdo("windowactivate", "--sync", win[0])
            xdo("windowfocus", "--sync", win[0])
            xdo("key", "Return")
        check(wait_for(lambda: set(stored(events())) >= set(OUTDATED), 60),
              f"windows: Enter uploads to every outdated device: {stored(events())}")
        check(stored(events()) == OUTDATED, "windows: and to no other")
        pattern = os.path.join(appdata(), "NAXO_Downloads", "NAXO_Update_*.csv")
        check(wait_for(lambda: glob.glob(os.path.join(appdata(), "NAXO_Downloads", "NAXO_Update_*.csv")),
                       DEADLINE_S + 40), "windows: a batch report in %APPDATA%\\NAXO_Downloads")
        reports = glob.glob(os.path.join(appdata(), "NAXO_Downloads", "NAXO_Update_*.csv"))
        if reports:
            with open(reports[0], newline="", encoding="utf-8") as f:
                rows = {r["name"]: r for r in csv.DictReader(f)}
            verdicts = {n: (r["result"], r["reason"]) for n, r in rows.items()}
            print("  verdicts: " + json.dumps(verdicts))
            check(all(rows.get(f"E2E-{k}", {}).get("result") == "confirmed" for k in (1, 3, 5)),
                  "windows: E2E-1, -3, -5 confirmed by their devices")
            check(rows.get("E2E-7, old", {}).get("reason") == "Update failed: device still runs v1.2.3-40",
                  "windows: E2E-7 failed, back with its old build")
        time.sleep(1)
        if opts.screenshot and win:
            subprocess.run(["import", "-window", win[0], opts.screenshot], env=dict(os.environ, DISPLAY=display))
            print(f"  screenshot: {opts.screenshot}")
        if win:  # Alt+F4 closes it as the close button does; the batch is over, so no question
            xdo("windowactivate", "--sync", win[0])
            xdo("key", "--window", win[0], "alt+F4")
        try:
            app.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        check(app.returncode is not None, "windows: naxo-updater.exe ends when its window is closed")
    finally:
        app.terminate()
        try:
            app.wait(timeout=5)
        except subprocess.TimeoutExpired:
            app.kill()
        wineserver_kill()
        xvfb.terminate()
        xvfb.wait()
        lab("down")


def cli(*a, timeout=180):
    p = subprocess.run(in_pc("wine", os.path.join(opts.win, "naxo-cli.exe"), *a), env=wine_env(),
                       capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
    print(f"$ naxo-cli.exe {' '.join(a)}  -> exit {p.returncode}")
    if p.stderr.strip():
        print("  stderr: " + p.stderr.strip().replace("\n", "\n  stderr: "))
    return p


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip().startswith("{")]


def run_cli():
    lab("up", "7", SCENARIO)
    try:
        listed = cli("list", "--json", "--wait", "4")
        devices = json.loads(listed.stdout or "{}").get("devices", [])
        check(listed.returncode == 0 and len(devices) == 7, f"windows cli: list --json lists 7 devices ({len(devices)})")
        batch = cli("update", "--all-outdated", "--yes", "--json", "--wait", "4", "--deadline", str(DEADLINE_S))
        lines = json_lines(batch.stdout)
        summary = lines[-1] if lines else {}
        results = {d.get("name"): d.get("result") for d in summary.get("devices", [])}
        print("  results: " + json.dumps(results))
        check(batch.returncode == 1 and results == {"E2E-1": "confirmed", "E2E-3": "confirmed",
                                                    "E2E-5": "confirmed", "E2E-7, old": "failed"},
              "windows cli: update --all-outdated: three confirmed, E2E-7 failed, exit 1")
        # Ctrl+C: wine turns SIGINT into the console's Ctrl+C event.
        proc = subprocess.Popen(in_pc("wine", os.path.join(opts.win, "naxo-cli.exe"), "update", "--all-outdated",
                                      "--yes", "--json", "--wait", "3", "--deadline", "60"),
                                env=wine_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, text=True, start_new_session=True)
        time.sleep(10)
        signalled = time.time()
        os.killpg(proc.pid, signal.SIGINT)
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        took = time.time() - signalled
        print(f"$ naxo-cli.exe update (Ctrl+C after 10 s) -> exit {proc.returncode} after {took:.1f} s; {err.strip()}")
        check(proc.returncode == 130 and took < 10, "windows cli: Ctrl+C exits 130 within seconds")
    finally:
        wineserver_kill()
        lab("down")


def run_installer():
    if not opts.installer:
        return
    env = wine_env()
    p = subprocess.run(["wine", opts.installer, "/S"], env=env, capture_output=True, text=True, timeout=300)
    subprocess.run(["wineserver", "-w"], env=env)
    program_files = os.path.join(PREFIX, "drive_c/Program Files/NAXO Updater")
    check(p.returncode == 0 and os.path.isfile(os.path.join(program_files, "naxo-updater.exe")),
          "installer: a silent install puts the programs into Program Files")
    version = subprocess.run(["wine", os.path.join(program_files, "naxo-cli.exe"), "--version"], env=env,
                             capture_output=True, text=True, timeout=120)
    check(version.returncode == 0 and version.stdout.strip().startswith("naxo-cli"),
          f"installer: the installed naxo-cli.exe starts ({version.stdout.strip()})")
    menu = glob.glob(os.path.join(PREFIX, "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/NAXO Updater/*.lnk"))
    check(len(menu) == 2, f"installer: Start-menu entries ({len(menu)})")
    u = subprocess.run(["wine", os.path.join(program_files, "Uninstall.exe"), "/S"], env=env,
                       capture_output=True, text=True, timeout=300)
    # The uninstaller runs from a copy of itself; wait for every wine process.
    subprocess.run(["wineserver", "-w"], env=env)
    wait_for(lambda: not os.path.exists(program_files), 30)
    check(u.returncode == 0 and not os.path.exists(program_files), "uninstaller: nothing left in Program Files")
    check(not glob.glob(os.path.join(PREFIX, "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/NAXO Updater")),
          "uninstaller: no Start-menu folder left")
    reg = subprocess.run(["wine", "reg", "query",
                          r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\NAXO Updater"],
                         env=env, capture_output=True, text=True)
    check(reg.returncode != 0, "uninstaller: its registry entry is gone")
    wineserver_kill()


try:
    run_window()
    run_cli()
    run_installer()
finally:
    wineserver_kill()
    work.cleanup()
run.finish()
