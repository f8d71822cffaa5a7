#!/usr/bin/env python3
"""Figures of "orvane-link run" against the local stand-in for the service.

Prints, for an allowed folder with no files and one with N files (default 10,000): the time
from the start of the program to the relay's first hello, the resident memory of the idle
service once its index is built and saved (all of it, and the process's own part without mapped
files such as the shared libraries), the size of the index file, and the time from Ctrl+C to
the end of the process.

  python3 bench/run_figures.py [--files N] [--build DIR]
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def rss_kib(pid):
    """Resident memory, and the part of it that is the process's own (not mapped files)."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.split()[0] if value.split() else "0"
    return int(fields.get("VmRSS", 0)), int(fields.get("RssAnon", 0))


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return answer.status, json.load(answer)
    except urllib.error.HTTPError as e:
        return e.code, None


def wait_for(what, done, limit=120):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if done():
            return
        time.sleep(0.01)
    raise SystemExit(f"timed out waiting for {what}")


def measure(build, files):
    work = tempfile.mkdtemp(prefix="orvane-figures-")
    env = dict(os.environ, HOME=os.path.join(work, "home"))
    for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY"):
        env.pop(name, None)
    os.makedirs(env["HOME"])
    link = os.path.join(build, "src/app/orvane-link")
    stand_in = subprocess.Popen(
        [os.path.join(build, "tools/devservice/orvane-devservice"), "--port", "0", "--code",
         "135790", "--auto-confirm", "--waiting-polls", "0"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    run = None
    try:
        first = stand_in.stdout.readline()
        server = re.search(r"http://127\.0\.0\.1:\d+", first).group(0)
        subprocess.run([link, "pair", "--server", server], input="135790\n", text=True, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        folder = os.path.join(env["HOME"], "Orvane")
        for i in range(files):
            sub = os.path.join(folder, f"d{i // 500:03}")
            os.makedirs(sub, exist_ok=True)
            with open(os.path.join(sub, f"file{i:05}.txt"), "w") as f:
                f.write(f"note number {i}\n")

        start = time.monotonic()
        run = subprocess.Popen([link, "run"], stdout=subprocess.DEVNULL, env=env)
        wait_for("the first hello", lambda: get(server + "/console/hello")[0] == 200)
        to_hello = time.monotonic() - start

        index = os.path.join(env["HOME"], ".orvane", "index", "index.gob")
        # The first scan saves the index; the fingerprints follow in paced batches, so the
        # figure is taken once the file exists and the process has settled.
        wait_for("the index file", lambda: os.path.exists(index))
        time.sleep(3)
        rss = rss_kib(run.pid)
        size = os.path.getsize(index)
        interrupted = time.monotonic()
        run.send_signal(signal.SIGINT)
        status = run.wait(timeout=30)
        to_stop = time.monotonic() - interrupted
        run = None
        if status != 0:
            raise SystemExit(f"orvane-link run ended with status {status} after Ctrl+C")
        return to_hello, rss, size, to_stop
    finally:
        if run:
            run.kill()
            run.wait()
        stand_in.kill()
        stand_in.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()
    print(f"{'files':>8} {'start to hello':>15} {'idle RSS':>10} {'own (anon)':>11} "
          f"{'index file':>11} {'Ctrl+C to exit':>15}")
    figures = {}
    for n in (0, args.files):
        to_hello, (rss, anon), size, to_stop = measure(args.build, n)
        figures[n] = rss
        print(f"{n:>8} {to_hello * 1000:>12.0f} ms {rss / 1024:>7.1f} MB {anon / 1024:>8.1f} MB"
              f" {size / 1024:>8.0f} KB {to_stop * 1000:>12.0f} ms")
    print(f"memory for {args.files} indexed files: {(figures[args.files] - figures[0]) / 1024:.1f} MB")


if __name__ == "__main__":
    main()
