// music.cpp - "music.dat" (IMF type 0/1, DRO 1.0/2.0) and its playback on the OPL2 from the
// timer interrupt. The whole file is read at open time: the reader runs inside timer_isr and
// must never call a file service there.
#include <cstring>

#include "sonvira.h"

music_file music = {nullptr, 0, 0, 0};
int32_t next_music_tick = 0;
static uint16_t opl_port = 0x388;

static uint8_t dro_short_delay_code = 0;
static uint8_t dro_long_delay_code = 0;
static uint8_t dro_codemap[256] = {};
static uint16_t dro_bank = 0;

static music_event music_ev = {0, 0, 0};

// Reads up to n bytes at the read position as a file read would: returns how many were read.
static uint32_t music_read(music_file* mf, void* dst, uint32_t n) {
  uint32_t left = mf->size - mf->pos;
  if (n > left) n = left;
  if (n > 0) memcpy(dst, mf->data + mf->pos, n);
  mf->pos += n;
  return n;
}

// One byte, or -1 at the end.
static int16_t music_byte(music_file* mf) {
  uint8_t b;
  if (music_read(mf, &b, 1) != 1) return -1;
  return b;
}

static int16_t music_open_fail(music_file* mf, const char* name, const char* reason) {
  pc_note_refusal(name, "%s", reason);
  music_close(mf);
  return 0;
}

int16_t music_open(music_file* mf, const char* name) {
  mf->data = nullptr;
  mf->size = 0;
  mf->pos = 0;
  mf->type = 0;
  dro_bank = 0;
  if (!pc_read_whole_file(name, false, &mf->data, &mf->size)) {
    mf->data = nullptr;
    mf->size = 0;
    return 0;
  }

  uint8_t head[8];
  if (music_read(mf, head, 2) < 2)
    return music_open_fail(mf, name, mf->size == 0 ? "empty" : "too short for a music file");
  bool dro = false;
  if (head[0] == 'D' && head[1] == 'B') {
    dro = music_read(mf, head + 2, 6) == 6 && memcmp(head, "DBRAWOPL", 8) == 0;
  }
  if (!dro) {
    if (head[0] == 0 && head[1] == 0) {
      mf->type = 0;
      mf->pos = 0;
    } else {
      mf->type = 1;
      mf->pos = 2;
    }
    return 1;
  }

  // A short read leaves signature bytes in place, which match no version.
  uint8_t version[4] = {'D', 'B', 'R', 'A'};
  music_read(mf, version, 4);
  static const uint8_t dro1[4] = {0x00, 0x00, 0x01, 0x00};
  static const uint8_t dro2[4] = {0x02, 0x00, 0x00, 0x00};
  if (memcmp(version, dro1, 4) == 0) {
    uint8_t rest[12];
    if (music_read(mf, rest, 12) < 12) return music_open_fail(mf, name, "a DRO header cut short");
    // A one-byte hardware type: the data begins at 21, not 24.
    if (rest[9] != 0 || rest[10] != 0 || rest[11] != 0) mf->pos = 21;
    mf->type = 2;
    return 1;
  }
  if (memcmp(version, dro2, 4) == 0) {
    uint8_t rest[14];
    if (music_read(mf, rest, 14) < 14) return music_open_fail(mf, name, "a DRO header cut short");
    if (rest[9] != 0 || rest[10] != 0) {
      pc_printf("unsupported DRO 2.0 flags!\n");
      return music_open_fail(mf, name, "a DRO 2.0 file with flags the player does not know");
    }
    dro_short_delay_code = rest[11];
    dro_long_delay_code = rest[12];
    uint8_t n = rest[13];
    if (music_read(mf, dro_codemap, n) < n)
      return music_open_fail(mf, name, "a DRO header cut short");
    mf->type = 3;
    return 1;
  }
  pc_printf("unsupported DRO version!\n");
  return music_open_fail(mf, name, "a DRO file of a version the player does not know");
}

music_read_result music_read_event(music_file* mf, music_event* ev) {
  if (mf->type == 0 || mf->type == 1) {
    uint8_t b[4];
    if (music_read(mf, b, 4) < 4) return MUSIC_END;
    ev->reg = b[0];
    ev->value = b[1];
    ev->delay = static_cast<uint16_t>(b[2] + 256 * b[3]);
    return MUSIC_WRITE;
  }

  ev->reg = 0;
  ev->value = 0;
  ev->delay = 0;
  int16_t code = music_byte(mf);
  if (code < 0) return MUSIC_END;

  if (mf->type == 2) {
    switch (code) {
      case 0x00: {
        int16_t d = music_byte(mf);
        if (d < 0) return MUSIC_END;
        ev->delay = static_cast<uint16_t>(d + 1);
        return MUSIC_DELAY;
      }
      case 0x01: {
        uint8_t d[2];
        if (music_read(mf, d, 2) < 2) return MUSIC_END;
        ev->delay = static_cast<uint16_t>(d[0] + 256 * d[1] + 1);  // FFFFh gives 0
        return MUSIC_DELAY;
      }
      case 0x02: dro_bank = 0; return MUSIC_CONTROL;
      case 0x03: dro_bank = 256; return MUSIC_CONTROL;
      case 0x04: return MUSIC_CONTROL;
      default: {
        int16_t v = music_byte(mf);
        if (v < 0) return MUSIC_END;
        ev->reg = static_cast<uint16_t>(code + dro_bank);
        ev->value = static_cast<uint8_t>(v);
        return MUSIC_WRITE;
      }
    }
  }

  // DRO 2.0: the short code is tested first, so equal codes make short delays.
  if (code == dro_short_delay_code) {
    int16_t v = music_byte(mf);
    if (v < 0) return MUSIC_END;
    ev->delay = static_cast<uint16_t>(v + 1);
    return MUSIC_DELAY;
  }
  if (code == dro_long_delay_code) {
    int16_t v = music_byte(mf);
    if (v < 0) return MUSIC_END;
    ev->delay = static_cast<uint16_t>(v * 256 + 256);  // FFh gives 0
    return MUSIC_DELAY;
  }
  ev->reg = static_cast<uint16_t>(dro_codemap[code & 0x7F] + ((code & 0x80) ? 256 : 0));
  int16_t v = music_byte(mf);
  if (v < 0) return MUSIC_END;
  ev->value = static_cast<uint8_t>(v);
  return MUSIC_WRITE;
}

void music_close(music_file* mf) {
  if (mf->data) pc_free_file_data(mf->data);
  mf->data = nullptr;
  mf->size = 0;
  mf->pos = 0;
}

void opl_write(uint8_t reg, uint8_t value) {
  outp(opl_port, reg);
  outp(static_cast<uint16_t>(opl_port + 1), value);
}

void opl_reset(void) {
  for (int r = 0; r < 256; ++r) opl_write(static_cast<uint8_t>(r), 0);
}

// Called by timer_isr on every tick: at most one event, delays added to the schedule.
void music_tick(void) {
  if (tick_count < next_music_tick) return;
  const music_read_result r = music_read_event(&music, &music_ev);
  if (r == MUSIC_WRITE && music_ev.reg < 256)
    opl_write(static_cast<uint8_t>(music_ev.reg), music_ev.value);
  if (r == MUSIC_END) pc_music_over();
  next_music_tick = static_cast<int32_t>(static_cast<uint32_t>(next_music_tick) + music_ev.delay);
}
