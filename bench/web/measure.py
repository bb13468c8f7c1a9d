#!/usr/bin/python3
"""Measures the web edition in headless Chromium (see run.sh)."""

import argparse
import glob
import gzip
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "web"))
from browser_test import Browser, Site  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def sizes(site):
    rows = []
    for name in sorted(os.listdir(site)):
        path = os.path.join(site, name)
        with open(path, "rb") as f:
            data = f.read()
        rows.append((name, len(data), len(gzip.compress(data, 9))))
    return rows


def renderer_main_threads():
    """CPU seconds of the main thread of every Chromium renderer process, by pid."""
    out = {}
    for cmdline in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(cmdline, "rb") as f:
                text = f.read()  # Chromium rewrites its title: one string or NUL-separated
            pid = cmdline.split("/")[2]
            if b"chromium" not in text or b"--type=renderer" not in text:
                continue
            with open("/proc/%s/task/%s/stat" % (pid, pid)) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        out[pid] = (int(fields[11]) + int(fields[12])) / TICKS
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--site", required=True)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--demo", type=int, choices=(1, 2), default=1)
    args = p.parse_args()

    print("Download (the folder as served; gzip -9 as a server compresses it):")
    total_raw = total_gz = 0
    for name, raw, gz in sizes(args.site):
        total_raw += raw
        total_gz += gz
        print("  %-18s %9d bytes  %9d compressed" % (name, raw, gz))
    print("  %-18s %9d bytes  %9d compressed (%.2f MB / %.2f MB; goal: under 3 MB compressed)"
          % ("total", total_raw, total_gz, total_raw / 1e6, total_gz / 1e6))

    site = Site(args.site)
    try:
        loads = []
        for _ in range(5):
            b = Browser()
            try:
                b.get(site.url)
                b.wait("document.body.dataset.state === 'start'", 60, "the start screen")
                loads.append(b.js("window.morvalen.stats.startScreenAt"))
            finally:
                b.close()
        print("Page load to the start screen: median %.0f ms (of %d loads: %s)"
              % (statistics.median(loads), len(loads), ", ".join("%.0f" % x for x in loads)))

        b = Browser()
        try:
            before = renderer_main_threads()
            b.get(site.url + "?demo=%d" % args.demo)
            b.wait("document.body.dataset.state === 'start'", 60, "the start screen")
            b.key(" ")
            b.wait("window.morvalen.sound.report && window.morvalen.sound.report.played > 0", 30,
                   "the sound")
            time.sleep(2)  # past the start-up
            cpu0 = renderer_main_threads()
            b.js("(window.morvalen.stats.worstFrameMs = 0) === 0")
            s0 = b.js("JSON.stringify([performance.now(), window.morvalen.stats, "
                      "window.morvalen.sound.report])")
            time.sleep(args.seconds)
            cpu1 = renderer_main_threads()
            s1 = b.js("JSON.stringify([performance.now(), window.morvalen.stats, "
                      "window.morvalen.sound.report])")
        finally:
            b.close()
    finally:
        site.close()

    import json
    (t0, st0, r0), (t1, st1, r1) = json.loads(s0), json.loads(s1)
    wall = (t1 - t0) / 1000
    page = max((cpu1[pid] - cpu0.get(pid, before.get(pid, 0)) for pid in cpu1), default=0)
    frames = st1["frames"] - st0["frames"]
    busy = (st1["busyMs"] - st0["busyMs"]) / 1000
    worklet = (r1["busyMs"] - r0["busyMs"]) / 1000
    heard = (r1["played"] - r0["played"]) / 48000
    print("Real-time play of demo%d from its start, %.1f s measured after the first 2 s:"
          % (args.demo, wall))
    print("  page's main thread: %.1f %% of one core (/proc), of which the emulation %.1f %%"
          % (100 * page / wall, 100 * busy / wall))
    print("  audio worklet: %.2f %% of one core (its own clock); %.1f s heard, %d underruns"
          % (100 * worklet / wall, heard, r1["starved"] - r0["starved"]))
    print("  %d retraces emulated; the worst took %.2f ms of a %.2f ms budget"
          % (frames, st1["worstFrameMs"], st1["worstBudgetMs"]))
    print("  goal: under 25 % of one core")
    return 0


if __name__ == "__main__":
    sys.exit(main())
