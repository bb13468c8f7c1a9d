#!/usr/bin/python3
"""Measures the web edition in headless Chromium (see run.sh).

  download     each file as served and gzip-compressed
  page load    navigation to the start screen, five loads
  cost         per scene, real clock at 1x: the CPU of the page's whole renderer process (all
               its threads, from /proc: the main thread, the engine's Worker, the compositor,
               the audio threads), of its main thread and of the Worker, and of the GPU process
               beside it; what the page counted (underruns, frames shown and not shown)
  throttled    per scene, the sound's underruns with the CPU slowed four times, about a
               mid-range phone: DevTools' Emulation.setCPUThrottlingRate on the page (which
               slows the page's main thread only, and which a Worker target refuses), and the
               same share for each Worker thread (the engine's, the sound chip's) through a
               CPU cgroup each (a quarter of every 4 ms), which needs root and the cgroup v1
               cpu controller

Each scene is a fresh browser on `?demo=D&scene=S`, measured after the sound has started and
--skip more seconds. The machine's load average is printed beside each figure: the machine may
be shared.
"""

import argparse
import glob
import gzip
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "web"))
from browser_test import Browser, Site  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
CGROUP_CPU = "/sys/fs/cgroup/cpu"
# demo1's scenes by its start argument, then demo2 from its start (scene 7, the rings) and
# from 231 s (its 1024 x 768 curve scene, reached by the page's seek).
ALL_SCENES = ["1:0", "1:1", "1:2", "1:3", "1:4", "1:5", "1:6", "1:7", "2", "2@231"]
THROTTLED_SCENES = ["1:6", "1:7", "1:0", "2", "2@231"]


def sizes(site):
    rows = []
    for name in sorted(os.listdir(site)):
        path = os.path.join(site, name)
        with open(path, "rb") as f:
            data = f.read()
        rows.append((name, len(data), len(gzip.compress(data, 9))))
    return rows


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def descendants(root):
    """The pids of the processes below root (other browsers may run beside ours)."""
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        ppid = text[text.rindex(")") + 2:].split()[1]
        children.setdefault(ppid, []).append(stat.split("/")[2])
    out, todo = set(), [str(root)]
    while todo:
        for child in children.get(todo.pop(), []):
            if child not in out:
                out.add(child)
                todo.append(child)
    return out


def chromium_threads(browser):
    """{pid: (type, {tid: (name, cpu seconds)})} of the browser's Chromium child processes."""
    out = {}
    for pid in descendants(browser.driver.service.process.pid):
        cmdline = "/proc/%s/cmdline" % pid
        try:
            with open(cmdline, "rb") as f:
                text = f.read()  # Chromium rewrites its title: one string or NUL-separated
            if b"chromium" not in text or b"--type=" not in text:
                continue
            kind = text.split(b"--type=", 1)[1].split(b"\0")[0].split(b" ")[0].decode()
            threads = {}
            for task in glob.glob("/proc/%s/task/*" % pid):
                with open(task + "/stat") as f:
                    stat = f.read()
                with open(task + "/comm") as f:
                    name = f.read().strip()
                fields = stat[stat.rindex(")") + 2:].split()
                threads[task.rsplit("/", 1)[1]] = (name, (int(fields[11]) + int(fields[12])) / TICKS)
        except OSError:
            continue
        out[pid] = (kind, threads)
    return out


def cpu_between(before, after):
    """The page's renderer (the one that used the most) and the GPU process, in CPU seconds."""
    def used(pid, tid=None):
        kind, threads = after[pid]
        old = before.get(pid, (kind, {}))[1]
        tids = [tid] if tid else list(threads)
        return sum(threads[t][1] - old.get(t, ("", 0))[1] for t in tids if t in threads)

    renderers = [p for p in after if after[p][0] == "renderer"]
    page = max(renderers, key=used)
    workers = [t for t, (name, _) in after[page][1].items() if name.startswith("DedicatedWorker")]
    gpu = [p for p in after if after[p][0] == "gpu-process"]
    by_name = {}
    for t, (name, _) in after[page][1].items():
        if name.startswith("DedicatedWorker"):
            name = "Worker %s" % t  # the engine's and the sound chip's, each on its own
        by_name[name] = by_name.get(name, 0) + used(page, t)
    return {
        "threads": by_name,
        "process": used(page),
        "main": used(page, page),
        "worker": sum(used(page, t) for t in workers),
        "gpu": sum(used(p) for p in gpu),
        "pid": page,
        "worker_tids": workers,
    }


# The page's counters; the page before its engine moved to a Worker kept the worklet's report
# apart, and is read the same way to compare the two.
STATS = """JSON.stringify([performance.now(), (() => {
  const s = window.morvalen.stats, r = window.morvalen.sound.report || {};
  return {played: s.played !== undefined ? s.played : (r.played || 0),
          underruns: s.underruns !== undefined ? s.underruns : (r.starved || 0),
          framesDropped: s.framesDropped || 0, framesShown: s.framesShown || 0};
})()])"""


def page_stats(b):
    return json.loads(b.js(STATS))


class WorkerThrottle:
    """CPU cgroups that give each thread put in one a quarter of every 4 ms (one cgroup per
    thread, as each core of a slower machine would: the engine's Worker and the sound chip's
    each get their share)."""

    def __init__(self, rate):
        self.rate = rate
        self.paths = []
        self.tids = []

    def add(self, tid):
        path = os.path.join(CGROUP_CPU, "morvalen-bench-%d-%s" % (os.getpid(), tid))
        os.makedirs(path, exist_ok=True)
        self.paths.append(path)
        with open(os.path.join(path, "cpu.cfs_period_us"), "w") as f:
            f.write("4000")
        with open(os.path.join(path, "cpu.cfs_quota_us"), "w") as f:
            f.write(str(int(4000 / self.rate)))
        with open(os.path.join(path, "tasks"), "w") as f:
            f.write(tid)
        self.tids.append(tid)

    def close(self):
        for tid in self.tids:
            try:
                with open(os.path.join(CGROUP_CPU, "tasks"), "w") as f:
                    f.write(tid)
            except OSError:
                pass  # the thread has ended
        for path in self.paths:
            try:
                os.rmdir(path)
            except OSError:
                pass


def run_scene(site, scene, skip, seconds, throttle):
    # D, D:S (demo1's start scene) or D@T (a moment, through the page's seek)
    scene, _, moment = scene.partition("@")
    demo, _, start = scene.partition(":")
    query = "?demo=" + demo + ("&scene=" + start if start else "") + (
        "&t=" + moment if moment else "")
    b = Browser()
    limiter = None
    try:
        b.get(site.url + query)
        b.wait("document.body.dataset.state === 'start'", 60, "the start screen")
        b.key(" ")
        b.wait("JSON.parse(%s)[1].played > 0" % STATS, 30, "the sound")
        note = ""
        if throttle > 1:
            b.driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": throttle})
            workers = [t for kind, threads in chromium_threads(b).values() if kind == "renderer"
                       for t, (name, _) in threads.items() if name.startswith("DedicatedWorker")]
            try:
                limiter = WorkerThrottle(throttle)
                for tid in workers:
                    limiter.add(tid)
                note = "main thread %dx (DevTools), %s" % (
                    throttle, "Worker %dx (cgroup)" % throttle if workers else "no Worker")
            except OSError as e:
                note = "main thread %dx (DevTools); the Worker NOT throttled (%s)" % (throttle, e)
        time.sleep(skip)
        load0 = load_average()
        cpu0, (t0, s0) = chromium_threads(b), page_stats(b)
        time.sleep(seconds)
        cpu1, (t1, s1) = chromium_threads(b), page_stats(b)
        load1 = load_average()
    finally:
        if limiter:
            limiter.close()
        b.close()
    wall = (t1 - t0) / 1000
    c = cpu_between(cpu0, cpu1)
    return {
        "scene": scene,
        "wall": wall,
        "process": 100 * c["process"] / wall,
        "main": 100 * c["main"] / wall,
        "worker": 100 * c["worker"] / wall,
        "gpu": 100 * c["gpu"] / wall,
        "underruns": s1["underruns"] - s0["underruns"],
        "dropped": s1["framesDropped"] - s0["framesDropped"],
        "shown": s1["framesShown"] - s0["framesShown"],
        "heard": (s1["played"] - s0["played"]) / 48000,
        "load": (load0 + load1) / 2,
        "note": note,
        "threads": {name: 100 * cpu / wall for name, cpu in c["threads"].items()},
    }


def describe(scene):
    scene, _, moment = scene.partition("@")
    demo, _, start = scene.partition(":")
    if moment:
        return "demo%s at %s s" % (demo, moment)
    return "demo%s %s" % (demo, "scene " + start if start else "from its start")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--site", required=True)
    p.add_argument("--seconds", type=float, default=25, help="measured per scene at 1x")
    p.add_argument("--throttled-seconds", type=float, default=30, help="measured per scene at 4x")
    p.add_argument("--skip", type=float, default=3, help="seconds after the sound starts")
    p.add_argument("--scenes", default=",".join(ALL_SCENES),
                   help="D:S, D or D@T (from T s), comma-separated")
    p.add_argument("--throttled-scenes", default=",".join(THROTTLED_SCENES))
    p.add_argument("--rate", type=float, default=4, help="the CPU slow-down of the throttled runs")
    p.add_argument("--no-download", action="store_true", help="skip the download and load figures")
    p.add_argument("--threads", action="store_true", help="each scene's renderer threads too")
    p.add_argument("--busy", type=int, default=0,
                   help="a loaded machine: so many processes spinning on the CPU meanwhile")
    args = p.parse_args()

    site = Site(args.site)
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(args.busy)]
    if busy:
        print("%d processes spin on the CPU meanwhile (a loaded machine)" % len(busy))
        time.sleep(10)  # the load average follows
    try:
        if not args.no_download:
            print("Download (the folder as served; gzip -9 as a server compresses it):")
            total_raw = total_gz = 0
            for name, raw, gz in sizes(args.site):
                total_raw += raw
                total_gz += gz
                print("  %-18s %9d bytes  %9d compressed" % (name, raw, gz))
            print("  %-18s %9d bytes  %9d compressed (%.2f MB / %.2f MB)"
                  % ("total", total_raw, total_gz, total_raw / 1e6, total_gz / 1e6))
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

        print("Real clock at 1x, %g s per scene (%% of one core; load: the machine's load "
              "average, %d cores):" % (args.seconds, os.cpu_count()))
        print("  %-22s %8s %6s %7s %6s %9s %8s %6s %5s" % (
            "scene", "process", "main", "worker", "gpu", "underruns", "dropped", "shown", "load"))
        for scene in [s for s in args.scenes.split(",") if s]:
            r = run_scene(site, scene, args.skip, args.seconds, 1)
            print("  %-22s %7.1f%% %5.1f%% %6.1f%% %5.1f%% %9d %8d %6d %5.1f" % (
                describe(scene), r["process"], r["main"], r["worker"], r["gpu"], r["underruns"],
                r["dropped"], r["shown"], r["load"]), flush=True)
            if args.threads:
                top = sorted(r["threads"].items(), key=lambda kv: -kv[1])
                print("      " + ", ".join("%s %.1f%%" % kv for kv in top if kv[1] >= 0.1))

        scenes = [s for s in args.throttled_scenes.split(",") if s]
        if scenes:
            print("CPU slowed %gx, %g s per scene:" % (args.rate, args.throttled_seconds))
            for scene in scenes:
                r = run_scene(site, scene, args.skip, args.throttled_seconds, args.rate)
                print("  %-22s underruns %3d in %.1f s (%.1f s heard), %d frames not shown, "
                      "%d shown; renderer %.0f%%, main %.0f%%, worker %.0f%%; load %.1f; %s" % (
                          describe(scene), r["underruns"], r["wall"], r["heard"], r["dropped"],
                          r["shown"], r["process"], r["main"], r["worker"], r["load"], r["note"]),
                      flush=True)
    finally:
        for b in busy:
            b.kill()
            b.wait()
        site.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
