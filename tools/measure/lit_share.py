#!/usr/bin/python3
"""Share of lit pixels in the frames of one scene, from a --record run on the virtual clock.

    tools/measure/lit_share.py [--build=build] [--program=demo1|demo2] [--scene=6] [--run=1]
                               [--threshold=32] [--keep=DIR]

A pixel is lit when its brightest component is at least the threshold (of 255): 32 is an eighth
of full scale, plainly visible on a dark screen. Every recorded 320 x 200 frame from the scene's
set-up to the next scene's counts once (the frames between two drawn ones repeat what is shown).
Prints the median share, the share of frames under 2 % lit, percentiles, the same two figures
before the object scene's own fade to black, and the median of each stretch of 500 scene-time
units (8 ticks each) so a weak phase stands out.
"""

import argparse
import os
import sys
import tempfile

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runs  # noqa: E402

DURATION = {"demo1": 340, "demo2": 700}
# Scene time (units of 8 ticks) from which the object scene fades its palette out every frame:
# by about 130 frames later every entry but 0 and 255 is black, whatever the models draw.
FADE = {"demo1": 3500, "demo2": 2500}


def lit_fraction(path, threshold):
    """Lit share of a 320 x 200 frame; None for a frame of another mode (a scene change)."""
    img = Image.open(path).convert("RGB")
    if img.size != (320, 200):
        return None
    r, g, b = img.split()
    brightest = ImageChops.lighter(ImageChops.lighter(r, g), b)
    hist = brightest.histogram()
    return sum(hist[threshold:]) / float(img.width * img.height)


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * (len(s) - 1)))))
    return s[k]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    ap.add_argument("--build", default="build")
    ap.add_argument("--program", default="demo1", choices=["demo1", "demo2"])
    ap.add_argument("--scene", type=int, default=6)
    ap.add_argument("--run", type=int, default=1, help="which run of the scene (demo2 repeats)")
    ap.add_argument("--threshold", type=int, default=32)
    ap.add_argument("--keep", help="record into this directory and keep it")
    a = ap.parse_args()

    program = os.path.join(a.build, a.program)
    data = os.path.join(a.build, "data")
    marks, rate = runs.scene_runs(program, data, DURATION[a.program])
    found = [m for m in marks if m[0] == a.scene and m[2] is not None]
    if len(found) < a.run:
        sys.exit("scene %d runs %d times in %d s of %s" %
                 (a.scene, len(found), DURATION[a.program], a.program))
    _, start_tick, end_tick = found[a.run - 1]
    t0 = runs.START_S
    start_s, end_s = t0 + start_tick / rate, t0 + end_tick / rate

    with tempfile.TemporaryDirectory() as tmp:
        out = a.keep or tmp
        os.makedirs(out, exist_ok=True)
        frames = runs.record(program, data, out, start_s, end_s)
        shares = []
        for path, t in frames:
            if start_s <= t < end_s:
                share = lit_fraction(path, a.threshold)
                if share is not None:
                    shares.append((t, share))

    values = [s for _, s in shares]
    under = sum(1 for s in values if s < 0.02) / float(len(values))
    print("%s scene %d (run %d): ticks %d-%d at %d Hz, %.1f-%.1f s, %d frames, threshold %d" %
          (a.program, a.scene, a.run, start_tick, end_tick, rate, start_s, end_s, len(values),
           a.threshold))
    print("lit share: median %.1f %%, frames under 2 %% lit: %.1f %%" %
          (100 * percentile(values, 50), 100 * under))
    print("percentiles 10/25/75/90: %.1f / %.1f / %.1f / %.1f %%" %
          tuple(100 * percentile(values, p) for p in (10, 25, 75, 90)))
    if a.scene == 6:
        before = [s for t, s in shares if int((t - start_s) * rate) >> 3 < FADE[a.program]]
        print("before the scene's own fade-out (t < %d, %d frames): median %.1f %%, "
              "frames under 2 %% lit: %.1f %%" %
              (FADE[a.program], len(before), 100 * percentile(before, 50),
               100 * sum(1 for s in before if s < 0.02) / float(len(before))))
    # Scene time in units of 8 ticks, as the object scene counts it.
    stretch = {}
    for t, s in shares:
        unit = int((t - start_s) * rate) >> 3
        stretch.setdefault(unit // 500, []).append(s)
    for k in sorted(stretch):
        v = stretch[k]
        print("  t %4d-%4d: median %5.1f %%, under 2 %%: %5.1f %%" %
              (500 * k, 500 * k + 499, 100 * percentile(v, 50),
               100 * sum(1 for s in v if s < 0.02) / float(len(v))))


if __name__ == "__main__":
    main()
