#!/usr/bin/python3
"""How the sound follows the pictures: the scene changes heard, and the music under the dark.

    tools/measure/scene_sound.py [--build=build] [--program=demo1|demo2] [--keep=DIR]
    tools/measure/scene_sound.py --recorded=DIR --program=demo1|demo2
    tools/measure/scene_sound.py --wav=FILE --program=demo1|demo2 [--recorded=DIR]

The first form records the real program on the virtual clock (--record=DIR --trace, the start
key at 1 s, until 10 s past the end of its first pass) and measures its audio.wav and frames; the
second measures such a recording again (its folder also holds the program's stderr as
trace.txt, which the first form writes); the third measures another rendering of the music (e.g.
tests/assets/music_render's, which plays the file from its first tick at exactly 560 or 1000 Hz)
against the scene ticks of a recording.

For every scene change of the first pass (demo1: 2 0 1 3 4 5 6 7; demo2: 7 2 0 1 3 4 5 6 and
its return to 0) it compares the 3 s before the change with the 3 s after: the level (RMS, dBFS)
and the spectral centroid (the power-weighted mean frequency of the window's averaged spectrum,
frames of 2048 samples under a Hann window, 20 Hz to 20 kHz). A change shows when the level
moves by 3 dB or more, or the centroid by half an octave or more.

Dark stretches: a frame is dark when under 1 % of its pixels are lit (brightest component 32 of
255 or more, as tools/measure/lit_share.py counts them); frames are looked at every 0.1 s. For
every dark stretch longer than 5 s it gives the level over the stretch and its loudest second,
against the program's median level: the median one-second RMS from the start key to the end of
the first pass.
"""

import argparse
import cmath
import csv
import math
import os
import shutil
import sys
import tempfile

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runs  # noqa: E402

# The PIT divisors of the two tick rates (1193182 Hz input): the rates the programs really run.
PIT_HZ = 1193182.0
REAL_RATE = {560: PIT_HZ / 2130, 1000: PIT_HZ / 1193}
SCENE_NAMES = {0: "terminal", 1: "logo/title", 2: "tunnel", 3: "city", 4: "tower", 5: "curve",
               6: "objects", 7: "rings"}
WINDOW_S = 3.0
SHOWS_DB = 3.0
SHOWS_OCTAVES = 0.5
DARK_LIT_SHARE = 0.01
LIT_THRESHOLD = 32
DARK_LONGEST_S = 5.0
UNDER_MEDIAN_DB = 6.0
FFT_SIZE = 2048


def dbfs(mean_square):
    return 10 * math.log10(mean_square / (32768.0 * 32768.0)) if mean_square > 0 else -120.0


def mean_square(samples, a, b):
    a, b = max(0, a), min(len(samples), b)
    if b <= a:
        return 0.0
    return sum(s * s for s in samples[a:b]) / float(b - a)


def fft(x):
    """In-place iterative radix-2 FFT of a list of complex numbers (length a power of two)."""
    n = len(x)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            x[i], x[j] = x[j], x[i]
    size = 2
    while size <= n:
        w_step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        twiddles = [w_step ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                u = x[start + k]
                v = x[start + k + half] * twiddles[k]
                x[start + k] = u + v
                x[start + k + half] = u - v
        size *= 2
    return x


HANN = [0.5 - 0.5 * math.cos(2 * math.pi * i / FFT_SIZE) for i in range(FFT_SIZE)]


def centroids_hz(samples, rate, a, b):
    """Spectral centroids of samples[a:b]: of the averaged power spectrum, and the mean of every
    frame's own centroid weighted by magnitude (another common reading); None for silence."""
    power = [0.0] * (FFT_SIZE // 2)
    lo = int(math.ceil(20.0 * FFT_SIZE / rate))
    hi = min(FFT_SIZE // 2 - 1, int(20000.0 * FFT_SIZE / rate))
    frame_centroids = []
    for start in range(max(0, a), min(len(samples), b) - FFT_SIZE + 1, FFT_SIZE):
        spectrum = fft([complex(samples[start + i] * HANN[i]) for i in range(FFT_SIZE)])
        mag_sum = mag_f = 0.0
        for k in range(lo, hi + 1):
            p = spectrum[k].real ** 2 + spectrum[k].imag ** 2
            power[k] += p
            m = math.sqrt(p)
            mag_sum += m
            mag_f += m * k
        if mag_sum > 0:
            frame_centroids.append(mag_f / mag_sum * rate / FFT_SIZE)
    total = sum(power[lo:hi + 1])
    if total <= 0 or not frame_centroids:
        return None, None
    averaged = sum(power[k] * k for k in range(lo, hi + 1)) / total * rate / FFT_SIZE
    return averaged, sum(frame_centroids) / len(frame_centroids)


def octaves(a, b):
    return abs(math.log2(b / a)) if a and b else float("inf")


def first_pass(marks, program):
    """The scene changes of the first pass, [(time index into marks)], and the pass's end mark."""
    if program == "demo1":
        return list(range(1, len(marks))), len(marks) - 1
    # demo2: 7 2 0 1 3 4 5 6, then 0 again: the changes up to and including that return.
    seen_six = None
    for i, (scene, _) in enumerate(marks):
        if scene == 6 and seen_six is None:
            seen_six = i
        if seen_six is not None and i > seen_six and scene == 0:
            return list(range(1, i + 1)), i
    return list(range(1, len(marks))), len(marks) - 1


def read_trace(text):
    return [(int(s), int(t)) for s, t in runs.TRACE.findall(text)]


def dark_stretches(recorded, step_s=0.1):
    """[(start s, end s)] of the stretches of dark frames in a --record=DIR folder."""
    with open(os.path.join(recorded, "frames.csv")) as f:
        rows = [(os.path.join(recorded, r["file"]), int(r["time_us"]) / 1e6)
                for r in csv.DictReader(f)]
    stretches, start, next_look, last_t = [], None, 0.0, 0.0
    for path, t in rows:
        if t < next_look:
            continue
        next_look = t + step_s
        img = Image.open(path).convert("RGB")
        r, g, b = img.split()
        hist = ImageChops.lighter(ImageChops.lighter(r, g), b).histogram()
        dark = sum(hist[LIT_THRESHOLD:]) < DARK_LIT_SHARE * img.width * img.height
        if dark and start is None:
            start = t
        elif not dark and start is not None:
            stretches.append((start, t))
            start = None
        last_t = t
    if start is not None:
        stretches.append((start, last_t))
    return stretches


def measure(samples, rate, marks, tick_hz, key_s, program, dark, wav_time):
    """wav_time(t): where the moment t of the program's run (s) lies in the samples (s)."""
    def at(tick):
        return key_s + tick / REAL_RATE[tick_hz]

    def index(t):
        return int(wav_time(t) * rate)

    def level(a, b):
        return dbfs(mean_square(samples, index(a), index(b)))

    changes, end_index = first_pass(marks, program)
    end_s = at(marks[end_index][1]) if program == "demo2" else key_s + len(samples) / float(rate)
    seconds = [level(s, s + 1) for s in frange(key_s, end_s - 1)]
    median = sorted(seconds)[len(seconds) // 2]
    print("%s: median one-second level %.1f dBFS (%.0f s to %.0f s)" %
          (program, median, key_s, end_s))
    shown = 0
    print("  change     at          level (dBFS)          centroid (Hz)           "
          "frames' centroid (Hz)   shows")
    for i in changes:
        t = at(marks[i][1])
        lb, la = level(t - WINDOW_S, t), level(t, t + WINDOW_S)
        cb, fb = centroids_hz(samples, rate, index(t - WINDOW_S), index(t))
        ca, fa = centroids_hz(samples, rate, index(t), index(t + WINDOW_S))
        ok = abs(la - lb) >= SHOWS_DB or octaves(cb, ca) >= SHOWS_OCTAVES
        last = program == "demo2" and i == end_index
        if not last:
            shown += ok
        print("  %d -> %d %8.2f s  %6.1f %6.1f (%+5.1f)  %5.0f %5.0f (%4.2f oct)  "
              "%5.0f %5.0f (%4.2f oct)  %s" %
              (marks[i - 1][0], marks[i][0], t, lb, la, la - lb, cb or 0, ca or 0,
               octaves(cb, ca), fb or 0, fa or 0, octaves(fb, fa),
               "(the return, not counted)" if last else "yes" if ok else "NO"))
    counted = len(changes) - (1 if program == "demo2" else 0)
    print("  %d of %d changes of the first pass show" % (shown, counted))
    if dark is None:
        return
    print("  dark stretches longer than %g s (%g dB under the median: %.1f dBFS):" %
          (DARK_LONGEST_S, UNDER_MEDIAN_DB, median - UNDER_MEDIAN_DB))
    for a, b in dark:
        if b - a <= DARK_LONGEST_S:
            continue
        whole = level(a, b)
        secs = [level(s, s + 1) for s in frange(a, b - 1)]
        loudest = max(secs) if secs else whole
        print("    %7.2f s to %7.2f s (%5.1f s): %6.1f dBFS (%+5.1f against the median), "
              "loudest second %6.1f (%+5.1f); seconds: %s" %
              (a, b, b - a, whole, whole - median, loudest, loudest - median,
               " ".join("%.0f" % v for v in secs)))


def frange(a, b):
    t = a
    while t <= b:
        yield t
        t += 1.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    ap.add_argument("--build", default="build")
    ap.add_argument("--program", default="demo1", choices=["demo1", "demo2"])
    ap.add_argument("--data", help="the data folder (default BUILD/data)")
    ap.add_argument("--recorded", help="a recording made by this script (--keep)")
    ap.add_argument("--keep", help="record into this directory and keep it")
    ap.add_argument("--wav", help="measure this rendering of the music, from its first tick")
    a = ap.parse_args()

    tmp = None
    recorded = a.recorded
    if recorded is None and a.wav is None:
        if a.keep:
            recorded = a.keep
            if os.path.exists(recorded):
                sys.exit("%s exists" % recorded)
        else:
            tmp = tempfile.mkdtemp()
            recorded = os.path.join(tmp, "run")
        program = os.path.join(a.build, a.program)
        data = a.data or os.path.join(a.build, "data")
        out, err = runs.run(program, data, "--trace", "--record=" + recorded, "--duration=345")
        with open(os.path.join(recorded, "trace.txt"), "w") as f:
            f.write(out + err)
    try:
        if recorded is None:
            sys.exit("--wav needs --recorded=DIR for the scene ticks")
        with open(os.path.join(recorded, "trace.txt")) as f:
            text = f.read()
        marks = read_trace(text)
        if not marks:
            sys.exit("no scene marks in %s/trace.txt" % recorded)
        tick_hz = runs.tick_rate(text)
        dark = dark_stretches(recorded)
        if a.wav:
            # A rendering from the first tick at exactly tick_hz.
            samples, rate = runs.read_wav_mono(a.wav)
            scale = REAL_RATE[tick_hz] / tick_hz
            measure(samples, rate, marks, tick_hz, runs.START_S, a.program, dark,
                    lambda t: (t - runs.START_S) * scale)
        else:
            samples, rate = runs.read_wav_mono(os.path.join(recorded, "audio.wav"))
            measure(samples, rate, marks, tick_hz, runs.START_S, a.program, dark, lambda t: t)
    finally:
        if tmp:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
