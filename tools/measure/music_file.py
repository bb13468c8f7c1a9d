"""The music file as the demo reads and plays it: IMF type 0 or 1, DRO 1.0 or 2.0.

events() decodes a file into (write?, register, value, delay) events the way the programs'
reader does; schedule() plays them as the player does, one event per tick with the delays added
to the schedule, and gives each register write its due tick and the tick it is played on.
"""

import struct


def _u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def file_type(b):
    """0, 1 (IMF types), 2 (DRO 1.0) or 3 (DRO 2.0), recognised as the programs do."""
    if len(b) >= 12 and b[:8] == b"DBRAWOPL":
        if b[8:12] == b"\x00\x00\x01\x00":
            return 2
        if b[8:12] == b"\x02\x00\x00\x00":
            return 3
        raise ValueError("unsupported DRO version")
    if len(b) < 2:
        raise ValueError("file shorter than two bytes")
    return 0 if b[0] == 0 and b[1] == 0 else 1


def tick_rate(kind):
    return 560 if kind <= 1 else 1000


def events(b):
    """[(is_write, reg, value, delay)] and the type."""
    kind = file_type(b)
    out = []
    if kind <= 1:
        pos = 0 if kind == 0 else 2
        while pos + 4 <= len(b):
            out.append((True, b[pos], b[pos + 1], _u16(b, pos + 2)))
            pos += 4
        return out, kind
    if kind == 2:
        pos = 21 if (b[21] or b[22] or b[23]) else 24
        bank = 0
        while pos < len(b):
            c = b[pos]
            pos += 1
            if c == 0x00:
                out.append((False, 0, 0, b[pos] + 1))
                pos += 1
            elif c == 0x01:
                out.append((False, 0, 0, (_u16(b, pos) + 1) & 0xFFFF))
                pos += 2
            elif c in (0x02, 0x03):
                bank = 256 if c == 0x03 else 0
            elif c == 0x04:
                pass
            else:
                out.append((True, c + bank, b[pos], 0))
                pos += 1
        return out, kind
    short_code, long_code, n = b[23], b[24], b[25]
    codemap = b[26:26 + n]
    pos = 26 + n
    while pos + 2 <= len(b):
        c, v = b[pos], b[pos + 1]
        pos += 2
        if c == short_code:
            out.append((False, 0, 0, v + 1))
        elif c == long_code:
            out.append((False, 0, 0, (v * 256 + 256) & 0xFFFF))
        else:
            out.append((True, codemap[c & 0x7F] + (256 if c & 0x80 else 0), v, 0))
    return out, kind


def schedule(b):
    """[(due tick, played tick, reg, value)] of the register writes, and the type.

    Writes share a due tick when no delay separates them: they form one group, which the player
    spreads over consecutive ticks."""
    ev, kind = events(b)
    out = []
    due, tick = 0, 0
    for is_write, reg, value, delay in ev:
        if tick < due:
            tick = due
        if is_write and reg < 256:
            out.append((due, tick, reg, value))
        due += delay
        tick += 1
    return out, kind


def key_ons(writes):
    """The writes that start a sound: a channel's key bit (B0h-B8h bit 5) or a drum bit of BDh
    (bits 0-4, in rhythm mode) going from 0 to 1. Yields (due, played, what)."""
    regs = [0] * 256
    for due, played, reg, value in writes:
        old = regs[reg]
        regs[reg] = value
        if 0xB0 <= reg <= 0xB8 and (value & 0x20) and not (old & 0x20):
            yield due, played, "channel %d" % (reg - 0xB0)
        elif reg == 0xBD and (value & 0x20) and (value & 0x1F & ~(old if old & 0x20 else 0)):
            yield due, played, "drums"


def final_registers(writes):
    regs = [0] * 256
    for _, _, reg, value in writes:
        regs[reg] = value
    return regs
