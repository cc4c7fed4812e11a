"""What the end-to-end tests share: root and tool checks, the lab in its own
namespaces (a prefix and state folder per test, so tests never meet), its
event log, and a list of checks that decides the exit code."""
import argparse
import json
import os
import subprocess
import sys
import ctypes
import ctypes.util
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
        self.prefix = prefix
        self.pc = prefix + "-pc"
        self.failures = []
        subprocess.run([self.netns, build, "down"], env=self.env, stdout=subprocess.DEVNULL)

    def namespaces(self):
        """This lab's own namespaces: another lab up at the same time (a
        test beside this one) is not this one's to judge."""
        listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split("\n")
        return [line.split()[0] for line in listed if line.startswith(self.prefix + "-")]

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
        self.check(not self.namespaces(), f"no namespace of the lab left behind {self.namespaces()}")
        print(f"{0 if self.failures else 1} passed, {len(self.failures)} failed")
        sys.exit(1 if self.failures else 0)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_window(display, window):
    """Asks an X11 window to close as a window manager's close button does
    (WM_DELETE_WINDOW): Xvfb has no window manager to send it."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        return False
    event = _ClientMessage(type=33, window=int(window), format=32,  # 33: ClientMessage
                           message_type=x.XInternAtom(dpy, b"WM_PROTOCOLS", 0))
    event.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    sent = x.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(event))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)
    return bool(sent)
