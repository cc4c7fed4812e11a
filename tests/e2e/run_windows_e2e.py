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
import re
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
args.add_argument("--only", default="window,cli,installer", help="which parts to run, comma-separated")
args.add_argument("--scale", default="", help="the window's scale factor (QT_SCALE_FACTOR), for a screenshot")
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


def appdata_of(env):
    """The roaming folder of wine's user, made if the prefix has none yet."""
    if not appdata():
        subprocess.run(["wineboot", "-u"], env=env, capture_output=True)
    return appdata()


def thread_states(pid):
    """Each thread of a process that does not end: its name and the system
    call it waits in (wine's threads are Linux threads)."""
    states = []
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int) if os.path.isdir(f"/proc/{pid}/task") else []:
        def read(name):
            try:
                with open(f"/proc/{pid}/task/{tid}/{name}") as f:
                    return f.read().strip()
            except OSError:
                return "?"
        states.append(f"{tid} {read('comm')} [{read('wchan')}] {read('syscall').split(' ')[0]}")
    return states


def stored(evs):
    return sorted({e["device"] for e in evs if e["event"] == "ftp_stored"})


# A prefix of our own, made outside any namespace once (wineboot is slow).
subprocess.run(["wineboot", "-i"], env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
subprocess.run(["wineserver", "-w"], env=wine_env())
wineserver_kill()


def run_window():
    lab("up", "7", SCENARIO)
    display = f":{random.randint(401, 600)}"
    scale = float(opts.scale or 1)
    screen = f"{int(1400 * scale)}x{int(700 * scale)}x24"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"), 5)
    env = wine_env(DISPLAY=display, **({"WINEQT_SCALE_FACTOR": opts.scale} if opts.scale else {}))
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
        closed = time.time()
        try:
            app.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        ended = app.returncode is not None
        print(f"  naxo-updater.exe ended {time.time() - closed:.1f} s after Alt+F4" if ended
              else "  naxo-updater.exe was still running 15 s after Alt+F4")
        # What the program said while it closed, from its diagnostics log.
        log = os.path.join(appdata(), "NAXO Updater", "naxo-updater.log")
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                tail = f.read().splitlines()[-12:]
            print("  diagnostics: " + "\n  diagnostics: ".join(tail))
        if not ended:
            print("  its threads: " + ", ".join(thread_states(app.pid)))
            if os.environ.get("NAXO_E2E_MAPS"):
                with open(f"/proc/{app.pid}/maps") as f:
                    libs = sorted({line.split()[-1] for line in f if "/" in line.split()[-1]})
                print("  maps: " + " ".join(os.path.basename(l) for l in libs))
        check(ended, "windows: naxo-updater.exe ends when its window is closed")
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


UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


def reg_values(env):
    """The installed-programs entries that name NAXO Updater: {key: {value: data}}."""
    q = subprocess.run(["wine", "reg", "query", UNINSTALL, "/s"], env=env, capture_output=True, text=True)
    entries, key = {}, None
    for line in q.stdout.splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()
        elif key and line.startswith("    "):
            parts = line.split(None, 2)
            if len(parts) >= 2:
                entries.setdefault(key, {})[parts[0]] = parts[2].strip() if len(parts) == 3 else ""
    return {k: v for k, v in entries.items() if v.get("DisplayName") == "NAXO Updater"}


def installed_version(program_files, env):
    v = subprocess.run(["wine", os.path.join(program_files, "naxo-cli.exe"), "--version"], env=env,
                       capture_output=True, text=True, timeout=120)
    return v.stdout.strip() if v.returncode == 0 else f"exit {v.returncode}"


def run_installer():
    """An older version installed into a folder of the technician's choice,
    the current one silently over it, then uninstalled: what software
    deployment tools do."""
    if not opts.installer:
        return
    env = wine_env()
    version = re.search(r"Setup-([0-9.]+)\.exe$", opts.installer).group(1)
    older = os.path.join(work.name, "NAXO-Updater-Setup-0.9.0.exe")
    subprocess.run(["makensis", "-V2", "-DVERSION=0.9.0", f"-DSOURCE={opts.win}", f"-DOUTFILE={older}",
                    os.path.join(opts.source, "packaging/windows/installer.nsi")], check=True)
    # No blank in it: wine quotes an argument with blanks, and /D= must
    # come unquoted (a deployment tool on Windows passes the line as is).
    wine_dir = r"C:\Tools\NAXO"
    folder = os.path.join(PREFIX, "drive_c/Tools/NAXO")

    def setup(exe, *args):
        p = subprocess.run(["wine", exe, *args], env=env, capture_output=True, text=True, timeout=300)
        subprocess.run(["wineserver", "-w"], env=env)  # an uninstaller runs from a copy of itself
        return p.returncode

    rc = setup(older, "/S", f"/D={wine_dir}")
    check(rc == 0 and os.path.isfile(os.path.join(folder, "naxo-updater.exe")),
          "installer: /S /D= installs 0.9.0 silently into the chosen folder")
    # What the older version had that this one does not ship, and the
    # users' data: the one must go with the upgrade, the other must stay.
    with open(os.path.join(folder, "Qt6OldOnly.dll"), "w") as f:
        f.write("from 0.9.0")
    user_file = os.path.join(appdata_of(env), "NAXO_Downloads", "kept.txt")
    key_file = os.path.join(PREFIX, "drive_c/ProgramData/NAXO Updater/trusted-keys/team.pub")
    for path in (user_file, key_file):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("user data")

    rc = setup(opts.installer, "/S")
    entries = reg_values(env)
    print(f"  after the upgrade: {installed_version(folder, env)}; entries: {json.dumps(entries)}")
    entry = next(iter(entries.values()), {})
    check(rc == 0 and installed_version(folder, env) == f"naxo-cli {version}",
          f"installer: {version} over 0.9.0 goes into the older one's folder and replaces its programs")
    check(not os.path.exists(os.path.join(folder, "Qt6OldOnly.dll")), "installer: nothing the older version shipped stays")
    check(len(entries) == 1 and entry.get("DisplayVersion") == version,
          "installer: one entry in the installed-programs list, with the new version")
    check(entry.get("Publisher") and int(entry.get("EstimatedSize", "0"), 0) > 1000
          and entry.get("QuietUninstallString", "").endswith("/S") and entry.get("InstallLocation") == wine_dir,
          "installer: the entry has publisher, size, a quiet uninstall string and the folder")
    check(os.path.isfile(user_file) and os.path.isfile(key_file), "installer: the users' data and trusted keys stay")
    menu = glob.glob(os.path.join(PREFIX, "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/NAXO Updater/*.lnk"))
    check(len(menu) == 2, f"installer: Start-menu entries ({len(menu)})")

    rc = setup(os.path.join(folder, "Uninstall.exe"), "/S")
    wait_for(lambda: not os.path.exists(folder), 30)
    check(rc == 0 and not os.path.exists(folder), "uninstaller: nothing left in the program's folder")
    check(not glob.glob(os.path.join(PREFIX, "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/NAXO Updater")),
          "uninstaller: no Start-menu folder left")
    check(not reg_values(env), "uninstaller: its registry entry is gone")
    check(os.path.isfile(user_file) and os.path.isfile(key_file), "uninstaller: the users' data stays unless asked")

    # Asked: /PURGE takes the data too.
    setup(opts.installer, "/S")
    program_files = os.path.join(PREFIX, "drive_c/Program Files/NAXO Updater")
    check(os.path.isfile(os.path.join(program_files, "naxo-updater.exe")),
          "installer: without /D and without an older version, into Program Files")
    rc = setup(os.path.join(program_files, "Uninstall.exe"), "/S", "/PURGE")
    wait_for(lambda: not os.path.exists(program_files), 30)
    check(rc == 0 and not os.path.exists(user_file) and not os.path.exists(key_file),
          "uninstaller: /PURGE removes the users' data and the trusted keys")
    wineserver_kill()


try:
    parts = opts.only.split(",")
    for name, part in (("window", run_window), ("cli", run_cli), ("installer", run_installer)):
        if name in parts:
            part()
finally:
    wineserver_kill()
    work.cleanup()
run.finish()
