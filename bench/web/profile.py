#!/usr/bin/python3
"""Where the web edition's time goes: a sampling profile of the page and its workers.

Starts the page in headless Chromium (as the browser tests do), leaves the start screen, lets
the run go for --skip seconds, then records DevTools' CPU profile (Profiler.start / stop) of the
page and of every worker for --seconds and prints each thread's functions by their own time.
Function names in the WebAssembly module need a build linked with --profiling-funcs:

    emcmake cmake -S . -B build-web-prof ... -DCMAKE_EXE_LINKER_FLAGS=--profiling-funcs

usage: profile.py --site DIR [--query '?demo=1&scene=6'] [--skip S] [--seconds S] [--top N]
"""

import argparse
import collections
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "web"))
from browser_test import Browser, Site  # noqa: E402
from cdp import Cdp  # noqa: E402


def self_times(profile):
    """Milliseconds of own time by function, from a DevTools CPU profile."""
    nodes = {n["id"]: n for n in profile["nodes"]}
    per_node = collections.Counter()
    for sample, delta in zip(profile["samples"], profile["timeDeltas"][1:] + [0]):
        per_node[sample] += delta / 1000.0
    out = collections.Counter()
    for node_id, ms in per_node.items():
        f = nodes[node_id]["callFrame"]
        name = f["functionName"] or "(anonymous)"
        where = os.path.basename(f.get("url", "")) or "-"
        out["%s  [%s]" % (name, where)] += ms
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--site", required=True)
    p.add_argument("--query", default="")
    p.add_argument("--skip", type=float, default=3)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--top", type=int, default=40)
    args = p.parse_args()
    site = Site(args.site)
    browser = Browser()
    try:
        browser.get(site.url + args.query)
        browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
        browser.key(" ")
        time.sleep(args.skip)
        cdp = Cdp.of_driver(browser.driver)
        sessions = []
        # A worker started by a worker (the sound chip's) is listed without its address, and
        # DevTools answers nothing about it from here: only the page and its own workers.
        for t in cdp.targets("page", "worker"):
            if not t.get("url"):
                continue
            s = cdp.attach(t["targetId"])
            cdp.send("Profiler.enable", session=s)
            cdp.send("Profiler.setSamplingInterval", {"interval": 200}, session=s)
            cdp.send("Profiler.start", session=s)
            sessions.append((t["type"], t.get("url", ""), s))
        time.sleep(args.seconds)
        for kind, url, s in sessions:
            profile = cdp.send("Profiler.stop", session=s)["profile"]
            times = self_times(profile)
            total = sum(times.values())
            print("== %s %s: %.0f ms sampled in %.0f s" % (kind, url, total, args.seconds))
            for name, ms in times.most_common(args.top):
                print("  %8.1f ms %5.1f %%  %s" % (ms, 100 * ms / max(total, 1e-9), name))
        cdp.close()
    finally:
        browser.close()
        site.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
