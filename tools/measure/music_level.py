#!/usr/bin/python3
"""Levels of the music: its loudness, its opening, and what sounds once it has ended.

    tools/measure/music_level.py [--build=build] [--file=build/data/music_imf1.dat]
                                 (demo2's own piece: --file=build/data/demo2/music_imf1.dat)
    tools/measure/music_level.py --demo2-after       (the real demo2, recorded past the end)

The first form plays the file as the demo's player does through the Nuked emulator at 48 kHz
(build/tests/assets/music_render) with 10 s after the last event, then prints: ffmpeg's ebur128
integrated loudness, loudness range and true peak; the sample peak; the RMS level (dBFS) of each
second of the opening and when a one-second RMS first comes within 6 dB of the piece's median
one; the longest quiet stretch (10 ms windows under -60 dBFS) inside the piece; and the peak and
RMS of the tail after the end. The second form records demo2 itself from 4 s before the music's
end to 15 s after it and prints the same tail figures from its audio.wav.
"""

import argparse
import math
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import music_file  # noqa: E402
import runs  # noqa: E402


def dbfs(v):
    return 20 * math.log10(v / 32768.0) if v > 0 else float("-inf")


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / float(len(samples)))


def music_seconds(path):
    with open(path, "rb") as f:
        b = f.read()
    ev, kind = music_file.events(b)
    return sum(e[3] for e in ev) / float(music_file.tick_rate(kind))


def ebur128(wav):
    p = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", wav, "-af",
                        "ebur128=peak=true", "-f", "null", "-"],
                       capture_output=True, text=True)
    summary = p.stderr[p.stderr.rfind("Summary:"):]
    get = lambda key: float(re.search(key + r":\s+(-?[\d.]+|-inf)", summary).group(1))
    return get("I"), get("LRA"), get(r"Peak")


def tail_report(samples, rate, start_s, label):
    tail = samples[int(start_s * rate):]
    if not tail:
        print("  %s: nothing recorded" % label)
        return
    peak = max(abs(s) for s in tail)
    print("  %s (%.1f s): peak %.1f dBFS, RMS %.1f dBFS" %
          (label, len(tail) / float(rate), dbfs(peak), dbfs(rms(tail))))


def rendered(a):
    render = os.path.join(a.build, "tests", "assets", "music_render")
    end_s = music_seconds(a.file)
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "music.wav")
        subprocess.run([render, a.file, wav, "--tail=10"], check=True, capture_output=True)
        samples, rate = runs.read_wav_mono(wav)
        with tempfile.TemporaryDirectory() as d2:
            piece = os.path.join(d2, "piece.wav")
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", wav, "-t",
                            "%.3f" % end_s, piece], check=True)
            integrated, lra, true_peak = ebur128(piece)
    body = samples[:int(end_s * rate)]
    print("%s: %.1f s of music" % (a.file, end_s))
    print("  integrated loudness %.1f LUFS, loudness range %.1f LU, true peak %.1f dBTP, "
          "sample peak %.1f dBFS" % (integrated, lra, true_peak, dbfs(max(abs(s) for s in body))))
    seconds = [dbfs(rms(body[i:i + rate])) for i in range(0, len(body) - rate + 1, rate)]
    median = sorted(seconds)[len(seconds) // 2]
    reached = next((i for i, v in enumerate(seconds) if v >= median - 6), None)
    print("  one-second RMS: median %.1f dBFS; the opening's first seconds: %s" %
          (median, ", ".join("%.1f" % v for v in seconds[:8])))
    print("  the opening first comes within 6 dB of the median in second %s" %
          (reached if reached is not None else "never"))
    win = rate // 100
    run = longest = longest_end = 0
    for i in range(0, len(body) - win + 1, win):
        quiet = max(abs(s) for s in body[i:i + win]) < 33
        run = run + 1 if quiet else 0
        if run > longest:
            longest, longest_end = run, i + win
    print("  longest quiet stretch inside the piece: %.2f s, ending at %.2f s" %
          (longest * 0.01, longest_end / float(rate)))
    tail_report(samples, rate, end_s + 0.5, "after the end, from 0.5 s on")


def demo2_after(a):
    program = os.path.join(a.build, "demo2")
    data = os.path.join(a.build, "data")
    end_s = runs.START_S + music_seconds(os.path.join(data, "demo2", "music.dat"))
    with tempfile.TemporaryDirectory() as d:
        runs.record(program, data, d, end_s - 4, end_s + 15)
        samples, rate = runs.read_wav_mono(os.path.join(d, "audio.wav"))
    print("demo2, music ends at %.1f s of the run:" % end_s)
    tail_report(samples[:4 * rate], rate, 0, "the last 4 s of the music")
    tail_report(samples, rate, 4.5, "after the end, from 0.5 s on")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    ap.add_argument("--build", default="build")
    ap.add_argument("--file", default=None)
    ap.add_argument("--demo2-after", action="store_true")
    a = ap.parse_args()
    if a.file is None:
        a.file = os.path.join(a.build, "data", "music_imf1.dat")
    if a.demo2_after:
        demo2_after(a)
    else:
        rendered(a)


if __name__ == "__main__":
    main()
