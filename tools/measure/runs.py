"""Runs of the real programs on the virtual clock, for the measuring scripts.

The programs report each scene's set-up as "trace: scene N at tick T" (--trace). The tick clock
starts when the start key is read; every run here presses it at START_S of emulated time (the
loading is over long before), so tick T falls at START_S + T / rate.
"""

import csv
import os
import re
import struct
import subprocess
import tempfile

TRACE = re.compile(r"trace: scene (\d) at tick (\d+)")
MUSIC_TYPE = re.compile(r"^(IMF type [01]|DRO [12]\.0) file$", re.M)
START_S = 1.0


def run(program, data, *options, timeout=900):
    """Runs a program headless on the virtual clock; returns its standard output and error."""
    cmd = [program, "--data=" + data, "--headless", "--clock=virtual",
           "--keys=%d:space" % int(START_S * 1000), *options]
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if p.returncode != 0:
        raise RuntimeError("%s exited with %d:\n%s" % (" ".join(cmd), p.returncode, p.stderr))
    return p.stdout, p.stderr


def tick_rate(stdout):
    m = MUSIC_TYPE.search(stdout)
    if not m:
        raise RuntimeError("the program did not say which music it plays")
    return 560 if m.group(1).startswith("IMF") else 1000


def scene_runs(program, data, duration):
    """[(scene, start_tick, end_tick)] of one run of `duration` emulated seconds, and the rate.
    The last scene ends at the run's end (end_tick None)."""
    out, err = run(program, data, "--trace", "--duration=%g" % duration)
    rate = tick_rate(out)
    marks = [(int(s), int(t)) for s, t in TRACE.findall(err)]
    runs = []
    for i, (s, t) in enumerate(marks):
        end = marks[i + 1][1] if i + 1 < len(marks) else None
        runs.append((s, t, end))
    return runs, rate


def read_wav_mono(path):
    """The samples of a 16-bit PCM WAV file (first channel) and its rate."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise RuntimeError(path + " is not a WAV file")
    pos, rate, channels, bits, samples = 12, 0, 0, 0, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if samples is None or bits != 16:
        raise RuntimeError(path + ": no 16-bit sample data")
    n = len(samples) // (2 * channels)
    mono = struct.unpack_from("<%dh" % (n * channels), samples)[::channels]
    return list(mono), rate


def record(program, data, out_dir, start_s, end_s):
    """Records frames and sound from start_s to end_s; returns [(png path, time in s)]."""
    run(program, data, "--record=" + out_dir, "--record-from=%.3f" % start_s,
        "--duration=%.3f" % end_s)
    frames = []
    with open(os.path.join(out_dir, "frames.csv")) as f:
        for row in csv.DictReader(f):
            frames.append((os.path.join(out_dir, row["file"]), int(row["time_us"]) / 1e6))
    return frames
