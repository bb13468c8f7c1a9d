#!/usr/bin/python3
"""How late each key-on is played after its group's due tick, from the music file itself.

    tools/measure/keyon_lag.py [FILE ...]     (default: build/data/music_*.dat and
                                               build/data/demo2/music_*.dat)

The player plays one event per tick, so the writes of a group (those that share a due tick)
come one tick apart: a key-on placed after other writes of its moment sounds that many ticks
late. For every key-on (a channel's key bit or a drum bit rising) this prints the lag in the
file's ticks (IMF 1/560 s, DRO 1 ms): median, 95th percentile and the largest, with the moment
of the largest; and whether every channel is keyed off and silent after the last write.
"""

import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import music_file  # noqa: E402

NAMES = {0: "IMF type 0", 1: "IMF type 1", 2: "DRO 1.0", 3: "DRO 2.0"}
# Operator slots of channels 0-8: modulator, carrier.
SLOTS = [(0, 3), (1, 4), (2, 5), (8, 11), (9, 12), (10, 13), (16, 19), (17, 20), (18, 21)]


def percentile(values, p):
    s = sorted(values)
    k = min(len(s) - 1, max(0, int(-(-p * len(s) // 100)) - 1))  # nearest rank
    return s[k]


def report(path):
    with open(path, "rb") as f:
        b = f.read()
    writes, kind = music_file.schedule(b)
    rate = music_file.tick_rate(kind)
    ons = list(music_file.key_ons(writes))
    lags = [played - due for due, played, _ in ons]
    worst = max(range(len(ons)), key=lambda i: lags[i])
    within5 = sum(1 for x in lags if x <= 5) / float(len(lags))
    print("%s (%s, %d Hz ticks): %d writes, %d key-ons" %
          (path, NAMES[kind], rate, len(writes), len(ons)))
    print("  key-on lag: median %d, 95th percentile %d, max %d ticks (%.1f ms, %s at %.2f s); "
          "%.1f %% within 5 ticks" %
          (percentile(lags, 50), percentile(lags, 95), lags[worst], 1000.0 * lags[worst] / rate,
           ons[worst][2], ons[worst][0] / float(rate), 100 * within5))
    regs = music_file.final_registers(writes)
    keyed = [c for c in range(9) if regs[0xB0 + c] & 0x20]
    drums = regs[0xBD] & 0x1F if regs[0xBD] & 0x20 else 0
    loud = [c for c in range(9) if (regs[0x40 + SLOTS[c][1]] & 0x3F) != 0x3F]
    print("  at the end: channels keyed on %s, drums keyed %s, channels not at full "
          "attenuation %s; last write at %.2f s" %
          (keyed or "none", "%02Xh" % drums if drums else "none", loud or "none",
           writes[-1][1] / float(rate)))
    return lags


def main():
    paths = sys.argv[1:] or (sorted(glob.glob("build/data/music_*.dat")) +
                             sorted(glob.glob("build/data/demo2/music_*.dat")))
    if not paths:
        sys.exit("no music files (build first, or name them)")
    for p in paths:
        report(p)


if __name__ == "__main__":
    main()
