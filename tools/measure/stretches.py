#!/usr/bin/python3
"""The dark and the still stretches of a program's run, measured from its start key.

    tools/measure/stretches.py [--build=build] [--program=demo1|demo2] [--duration=S]
                               [--min=4] [--keep=FILE.mp4 | --video=FILE.mp4]

The program records itself on the virtual clock into a video file (what a viewer sees), which
is read back at 10 frames a second, each frame scaled to 160 x 120:
  - dark: a frame in which fewer than 2 % of the pixels have a component of at least 32 (of
    255, an eighth of full scale), so dim but coloured pictures count as lit and a dim cursor
    or a few stray pixels do not;
  - still: a run of frames that all differ from its first by a mean absolute difference under
    0.8 (of 255, -50 dB of full scale), so a blinking cursor or a few changed characters do not
    move it, while any motion of a scene does.
Prints every stretch longer than --min seconds (4 by default), with the scenes it falls in
(from --trace), and the totals. demo2 never ends by itself: by default it runs its first pass
(330 s) and one turn of its loop after it (to 620 s); demo1 runs to its end. --keep keeps the
recording; --video reads one made before (with the start key at 1 s, as here) instead.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageStat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runs  # noqa: E402

DURATION = {"demo1": 340, "demo2": 620}
FPS = 10
W, H = 160, 120
LIT = 32           # a component at least this bright lights its pixel
DARK_SHARE = 0.02  # a frame with fewer lit pixels than this is dark
STILL_MAD = 0.8    # mean absolute difference (of 255) under which two frames are alike


def frames(video):
    """The video's frames at FPS a second, as (time in s, RGB image of W x H)."""
    p = subprocess.Popen(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", video, "-an", "-vf",
         "fps=%d,scale=%d:%d:flags=area" % (FPS, W, H), "-pix_fmt", "rgb24", "-f", "rawvideo",
         "-"], stdout=subprocess.PIPE)
    size = W * H * 3
    k = 0
    while True:
        data = p.stdout.read(size)
        if len(data) < size:
            break
        yield k / FPS, Image.frombytes("RGB", (W, H), data)
        k += 1
    if p.wait() != 0:
        raise RuntimeError("ffmpeg could not read " + video)


def lit_share(img):
    r, g, b = img.split()
    hist = ImageChops.lighter(ImageChops.lighter(r, g), b).histogram()
    return sum(hist[LIT:]) / float(W * H)


def detect(video):
    """[(kind, start, end)] in the video's own seconds: every dark and every still run."""
    found = []
    dark_from = None
    still_from, still_first = None, None
    t = 0.0
    for t, img in frames(video):
        dark = lit_share(img) < DARK_SHARE
        if dark and dark_from is None:
            dark_from = t
        elif not dark and dark_from is not None:
            found.append(("dark", dark_from, t))
            dark_from = None
        alike = still_first is not None and (
            sum(ImageStat.Stat(ImageChops.difference(img, still_first)).mean) / 3 < STILL_MAD)
        if not alike:
            if still_from is not None and t - still_from > 1.0 / FPS:
                found.append(("still", still_from, t))
            still_from, still_first = t, img
    end = t + 1.0 / FPS
    if dark_from is not None:
        found.append(("dark", dark_from, end))
    if still_from is not None:
        found.append(("still", still_from, end))
    return sorted(found, key=lambda f: f[1])


def scenes_during(marks, rate, start, end):
    """The scenes whose runs meet [start, end] (seconds from the start key)."""
    names = []
    for i, (scene, tick) in enumerate(marks):
        s = tick / rate
        e = marks[i + 1][1] / rate if i + 1 < len(marks) else float("inf")
        if min(e, end) - max(s, start) > 0.2 and scene not in names:  # more than a moment
            names.append(scene)
    return names


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--program", default="demo1", choices=["demo1", "demo2"])
    ap.add_argument("--duration", type=float)
    ap.add_argument("--min", type=float, default=4.0)
    ap.add_argument("--keep", help="keep the recorded video under this name")
    ap.add_argument("--video", help="measure this recording instead of making one")
    a = ap.parse_args()
    duration = a.duration or DURATION[a.program]
    program = os.path.join(a.build, a.program)
    data = os.path.join(a.build, "data")
    with tempfile.TemporaryDirectory() as tmp:
        if a.video:
            video = a.video
            out, err = runs.run(program, data, "--trace", "--duration=%g" % duration,
                                timeout=3600)
        else:
            video = a.keep or os.path.join(tmp, a.program + ".mp4")
            if os.path.exists(video):
                raise SystemExit(video + " exists")
            out, err = runs.run(program, data, "--trace", "--record=" + video,
                                "--duration=%g" % duration, timeout=3600)
        rate = runs.tick_rate(out)
        marks = [(int(s), int(t)) for s, t in runs.TRACE.findall(err)]
        found = detect(video)
    totals = {"dark": 0.0, "still": 0.0}
    print("%s: stretches longer than %g s, seconds from the start key (%s, %g s recorded)" %
          (a.program, a.min, "%d Hz ticks" % rate, duration))
    for kind, s, e in found:
        s0, e0 = max(0.0, s - runs.START_S), e - runs.START_S
        if e0 - s0 <= a.min:
            continue
        totals[kind] += e0 - s0
        scenes = " ".join(str(n) for n in scenes_during(marks, rate, s0, e0))
        print("  %-5s %7.1f - %7.1f  %5.1f s  scene %s" % (kind, s0, e0, e0 - s0, scenes))
    run_s = found[-1][2] - runs.START_S if found else duration - runs.START_S
    for kind in ("dark", "still"):
        print("  %s in all: %.1f s of %.1f s (%.0f %%)" %
              (kind, totals[kind], run_s, 100 * totals[kind] / run_s))


if __name__ == "__main__":
    main()
