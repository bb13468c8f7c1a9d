#!/usr/bin/python3
"""The contact sheet: one PNG per scene of both programs, three moments of each (four of demo1's
object scene), from runs on the virtual clock, so that a reader sees what every scene is before
running the demo.

    tools/measure/contact_sheet.py [--build=build] [--out=docs/scenes]

Each program runs once with --trace to find its scenes' set-ups; then every moment is one
short recording of the real program (--record-from), several at a time. Every frame is shown at
the 4:3 shape the screen gives it (320 x 240), whatever its mode (320 x 200, text, 1024 x 768).
Writes OUT/demoN_sceneK.png and OUT/index.md, the page that shows them.
"""

import argparse
import concurrent.futures
import os
import sys
import tempfile

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runs  # noqa: E402

NAMES = {
    ("demo1", 0): "terminal", ("demo1", 1): "logo", ("demo1", 2): "tunnel",
    ("demo1", 3): "city", ("demo1", 4): "tower", ("demo1", 5): "curve",
    ("demo1", 6): "spinning objects", ("demo1", 7): "ring tunnel",
    ("demo2", 0): "terminal", ("demo2", 1): "title, interference, animation",
    ("demo2", 2): "tunnel", ("demo2", 3): "city", ("demo2", 4): "tower",
    ("demo2", 5): "curve (1024 x 768)", ("demo2", 6): "spinning objects",
    ("demo2", 7): "ring tunnel",
}
# Where in a scene its moments fall (shares of its length); most scenes at a fifth, half and
# four fifths, the object scene where each of its phases shows (demo1's third phase twice: the
# chest, then the row of dodecahedra before the fade).
MOMENTS = {("demo1", 6): (0.14, 0.31, 0.57, 0.8), ("demo2", 6): (0.15, 0.3, 0.5),
           ("demo1", 0): (0.35, 0.6, 0.85), ("demo2", 0): (0.35, 0.6, 0.85)}
LAST_SCENE_S = 20  # demo1's last scene ends the program: its moments are taken in its first 20 s
DURATION = {"demo1": 340, "demo2": 340}
W, H = 320, 240


def frame_at(program, data, second):
    with tempfile.TemporaryDirectory() as d:
        frames = runs.record(program, data, d, second, second + 0.1)
        path = frames[min(1, len(frames) - 1)][0]
        return Image.open(path).convert("RGB").resize((W, H), Image.NEAREST
                                                       if Image.open(path).size[0] <= 320
                                                       else Image.BILINEAR)


def sheet(images, title, captions):
    out = Image.new("RGB", (len(images) * (W + 6) + 6, H + 34), (24, 24, 28))
    draw = ImageDraw.Draw(out)
    draw.text((6, 4), title, fill=(230, 230, 230))
    for k, (img, cap) in enumerate(zip(images, captions)):
        x = 6 + k * (W + 6)
        out.paste(img, (x, 18))
        draw.text((x, H + 20), cap, fill=(170, 170, 170))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default="docs/scenes")
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    data = os.path.join(a.build, "data")
    os.makedirs(a.out, exist_ok=True)
    jobs, pages = [], []
    for prog in ("demo1", "demo2"):
        program = os.path.join(a.build, prog)
        marks, rate = runs.scene_runs(program, data, DURATION[prog])
        seen = set()
        for scene, start, end in marks:
            if scene in seen:
                continue  # each scene once, at its first run
            if end is None:
                if prog != "demo1":
                    continue
                end = start + LAST_SCENE_S * rate
            seen.add(scene)
            moments = MOMENTS.get((prog, scene), (0.2, 0.5, 0.8))
            secs = [runs.START_S + (start + m * (end - start)) / rate for m in moments]
            jobs.append((prog, scene, start, end, rate, secs))
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = {}
        for prog, scene, start, end, rate, secs in jobs:
            program = os.path.join(a.build, prog)
            futures[(prog, scene)] = [pool.submit(frame_at, program, data, s) for s in secs]
        for prog, scene, start, end, rate, secs in jobs:
            images = [f.result() for f in futures[(prog, scene)]]
            name = "%s_scene%d.png" % (prog, scene)
            title = "%s, scene %d: %s (from tick %d at %d Hz)" % (
                prog, scene, NAMES[(prog, scene)], start, rate)
            caps = ["%.1f s of the run" % (s - runs.START_S) for s in secs]
            sheet(images, title, caps).save(os.path.join(a.out, name))
            pages.append((prog, scene, name, secs[0] - runs.START_S, secs[-1] - runs.START_S))
            print("wrote", os.path.join(a.out, name))
    with open(os.path.join(a.out, "index.md"), "w") as f:
        f.write("# The scenes\n\n")
        f.write("Every scene of both programs in the order each program runs them, three "
                "moments of each\n(four of demo1's object scene: each phase, and each model "
                "of the last one),\nrecorded from the programs on the virtual clock with the "
                "generated assets (music.dat as IMF\ntype 1). Made by "
                "`tools/measure/contact_sheet.py`; run it again after a change to a scene or\n"
                "an asset.\n")
        current = None
        for prog, scene, name, s0, s1 in pages:
            if prog != current:
                f.write("\n## %s\n" % prog)
                current = prog
            f.write("\n**Scene %d, %s** (%.0f-%.0f s into the run)\n\n![%s scene %d](%s)\n" %
                    (scene, NAMES[(prog, scene)], s0, s1, prog, scene, name))


if __name__ == "__main__":
    main()
