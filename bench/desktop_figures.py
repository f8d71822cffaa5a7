#!/usr/bin/env python3
"""Figures of the desktop application ("orvane-link" with no arguments) on a private Xvfb.

Prints the time from the start of the program to its main window shown (mapped by the X
server) and to the page painted in it (the window holds the page's accent colour), and the
memory of the idle application with the orb hidden, 5 seconds later: resident and proportional
set size of the program and of each page-engine process it started, with their kinds. The
computer is not paired (a fresh home folder), so the main window opens at start.

  python3 bench/desktop_figures.py [--build DIR] [--runs N]
"""
import argparse
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

ACCENT = (0x2D, 0x67, 0xA9)  # the Continue button of the code view


class X:
    """Just enough Xlib through ctypes to find a window by name and read its pixels."""

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XGetImage.restype = ctypes.c_void_p
        self.lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.XGetPixel.restype = ctypes.c_ulong
        self.lib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.lib.XDestroyImage = None
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit(f"cannot open display {display}")

    def grab_has_accent(self, x, y, width, height):
        image = self.lib.XGetImage(self.dpy, self.lib.XDefaultRootWindow(self.dpy), x, y, width,
                                   height, 0xFFFFFFFF, 2)
        if not image:
            return False
        found = 0
        for py in range(0, height, 3):
            for px in range(0, width, 3):
                p = self.lib.XGetPixel(image, px, py)
                r, g, b = (p >> 16) & 255, (p >> 8) & 255, p & 255
                if abs(r - ACCENT[0]) < 10 and abs(g - ACCENT[1]) < 10 and abs(b - ACCENT[2]) < 10:
                    found += 1
        # XDestroyImage is a macro; the few images of one run are left to the process's end.
        return found > 50


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1440x900x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write,))
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 1)
        if not chunk:
            break
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def shown_window(display):
    """The geometry of the mapped window titled "Orvane Link", or None."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"],
                          capture_output=True, text=True).stdout
    for line in tree.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "Orvane Link"', line)
        if not m:
            continue
        info = subprocess.run(["xwininfo", "-display", display, "-id", m.group(1)],
                              capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"),
                get("Height"))
    return None


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def memory_kib(pid):
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return 0


def kind(pid):
    """The page engine's name for the process; pages are forked from a zygote and keep its
    command line, so a zygote's child is a page process."""
    def own(p):
        try:
            with open(f"/proc/{p}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            return "?"
        for a in args:
            if a.startswith(b"--type="):
                return a[len(b"--type="):].decode()
        return os.path.basename(args[0].decode()) if args and args[0] else "?"
    k = own(pid)
    if k == "zygote" and own(parent(pid)) == "zygote":
        return "page (renderer)"
    return k


def run_once(build, display, report):
    home = tempfile.mkdtemp(prefix="orvane-desktop-figures-")
    env = dict(os.environ, HOME=home, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               QTWEBENGINE_DISABLE_SANDBOX="1", QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu",
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=home)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    x = X(display)
    start = time.monotonic()
    app = subprocess.Popen([os.path.join(build, "src/app/orvane-link")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        geometry = None
        while geometry is None:
            if app.poll() is not None:
                raise SystemExit(f"the application ended with status {app.returncode}")
            if time.monotonic() - start > 120:
                raise SystemExit("the main window did not show within 120 s")
            geometry = shown_window(display)
            if geometry is None:
                time.sleep(0.01)
        shown = time.monotonic() - start
        while not x.grab_has_accent(*geometry):
            if time.monotonic() - start > 120:
                raise SystemExit("the page did not paint within 120 s")
            time.sleep(0.01)
        painted = time.monotonic() - start
        if report:
            time.sleep(5)
            rows = []
            for pid in descendants(app.pid):
                rss, pss = memory_kib(pid)
                rows.append((kind(pid), pid, rss, pss))
            return shown, painted, rows
        return shown, painted, None
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    xvfb, display = start_xvfb()
    try:
        shown, painted, rows = [], [], None
        for i in range(args.runs):
            s, p, r = run_once(args.build, display, report=(i == args.runs - 1))
            shown.append(s)
            painted.append(p)
            rows = r or rows
        print(f"start to main window shown: median {statistics.median(shown) * 1000:.0f} ms "
              f"(runs: {', '.join(f'{v * 1000:.0f}' for v in shown)})")
        print(f"start to page painted:      median {statistics.median(painted) * 1000:.0f} ms "
              f"(runs: {', '.join(f'{v * 1000:.0f}' for v in painted)})")
        print("idle, main window shown, orb hidden, 5 s after painting:")
        for k, pid, rss, pss in rows:
            print(f"  {k:<20} pid {pid:<7} RSS {rss / 1024:7.1f} MiB  PSS {pss / 1024:7.1f} MiB")
        print(f"  {'total':<32} RSS {sum(r[2] for r in rows) / 1024:7.1f} MiB  "
              f"PSS {sum(r[3] for r in rows) / 1024:7.1f} MiB")
        renderers = sum(1 for r in rows if r[0] in ("renderer", "page (renderer)"))
        print(f"  page processes (renderers): {renderers}")
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
