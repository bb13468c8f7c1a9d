// ag_music.cpp - the IMF (types 0 and 1) and DRO (1.0 and 2.0) writers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "assetgen.h"

namespace {

// Low byte first: 1234h becomes 34 12. Bits above 16 are dropped, so callers keep larger values
// out.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void put_bytes(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(p[i]);
}

// Appends 12 bytes, which puts the first header field of both DRO versions at offset 12.
void put_signature(std::vector<uint8_t>& out, const uint8_t version[4]) {
  static const uint8_t sig[8] = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'};
  put_bytes(out, sig, 8);
  put_bytes(out, version, 4);
}

// Overwrites four bytes that must already exist in `out`; it fills in a length known only after
// the data is written.
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03Xh", v);
  return buf;
}

// Order and shape of the steps, common to every writer.
void check_structure(const ag_song& song) {
  if (song.steps.empty()) throw std::runtime_error("song has no steps");
  // The writers store only the delay after each step, so a wait before the first step would be
  // lost.
  if (song.steps[0].tick != 0)
    throw std::runtime_error("song's first step is at tick " + std::to_string(song.steps[0].tick) +
                             ", not 0");
  for (size_t i = 0; i < song.steps.size(); ++i) {
    const ag_step& s = song.steps[i];
    // IMF hangs the gap on a step's last write; with no writes the gap would vanish from the file.
    if (s.writes.empty())
      throw std::runtime_error("song step at tick " + std::to_string(s.tick) + " has no writes");
    // Strictly rising ticks keep the unsigned gap between steps from wrapping round or being zero.
    // Only the last step may have a gap of 0, when the song ends on its tick.
    if (i > 0 && s.tick <= song.steps[i - 1].tick)
      throw std::runtime_error("song step at tick " + std::to_string(s.tick) +
                               " does not follow tick " + std::to_string(song.steps[i - 1].tick));
    for (const ag_write& w : s.writes)
      if (w.reg >= 512)
        throw std::runtime_error("song writes register " + hex(w.reg) + ", beyond the two banks");
  }
  if (song.end_tick < song.steps.back().tick)
    throw std::runtime_error("song ends at tick " + std::to_string(song.end_tick) +
                             ", before its last step at " + std::to_string(song.steps.back().tick));
}

uint32_t next_tick(const ag_song& song, size_t i) {
  return i + 1 < song.steps.size() ? song.steps[i + 1].tick : song.end_tick;
}

bool uses_second_bank(const ag_song& song) {
  for (const ag_step& s : song.steps)
    for (const ag_write& w : s.writes)
      if (w.reg >= 256) return true;
  return false;
}

}  // namespace

// Adding half the rate before dividing rounds to the nearest millisecond. The product is 64-bit
// because tick * 1000 overflows 32 bits above tick 4294967.
uint32_t ag_tick_to_ms(uint32_t tick) {
  return static_cast<uint32_t>((static_cast<uint64_t>(tick) * 1000 + AG_IMF_RATE / 2) /
                               AG_IMF_RATE);
}

// Stricter than the encoders, which run only check_structure. With 5 writes a gap of 6 ticks
// passes and a gap of 5 throws.
void song_check(const ag_song& song) {
  check_structure(song);
  for (size_t i = 0; i < song.steps.size(); ++i) {
    const ag_step& s = song.steps[i];
    const uint32_t gap = next_tick(song, i) - s.tick;
    // The player plays one write per tick: the step must be played before the next is due.
    if (s.writes.size() >= gap)
      throw std::runtime_error("song step at tick " + std::to_string(s.tick) + " has " +
                               std::to_string(s.writes.size()) + " writes but only " +
                               std::to_string(gap) + " ticks until the next step or the end");
  }
}

// Each write becomes four bytes: register, value and the 16-bit delay that follows it. Type 1 puts
// the data length in front; type 0 has no length field.
std::vector<uint8_t> imf_encode(const ag_song& song, int type) {
  if (type != 0 && type != 1)
    throw std::runtime_error("IMF type " + std::to_string(type) + " does not exist (0 or 1)");
  check_structure(song);
  std::vector<uint8_t> data;
  if (type == 0) {
    // The marker event: a type 0 file must begin with two zero bytes.
    put32(data, 0);
  }
  for (size_t i = 0; i < song.steps.size(); ++i) {
    const ag_step& s = song.steps[i];
    const uint32_t gap = next_tick(song, i) - s.tick;
    if (gap > 0xFFFF)
      throw std::runtime_error("song step at tick " + std::to_string(s.tick) + " is followed by " +
                               std::to_string(gap) + " ticks, more than an IMF delay holds");
    for (size_t k = 0; k < s.writes.size(); ++k) {
      const ag_write& w = s.writes[k];
      if (w.reg >= 256)
        throw std::runtime_error("IMF cannot hold a write to register " + hex(w.reg) +
                                 " of the second bank (tick " + std::to_string(s.tick) + ")");
      data.push_back(static_cast<uint8_t>(w.reg));
      data.push_back(w.value);
      // Writes of one step go out together, so only the last carries the wait. Three writes at
      // tick 10 with the next step at 24 get delays 0, 0 and 14.
      put16(data, k + 1 == s.writes.size() ? gap : 0);
    }
  }
  if (type == 0) return data;
  // Events are four bytes each, so the largest data that passes is 65532 bytes, or 16383 writes.
  if (data.size() > 0xFFFF)
    throw std::runtime_error("IMF type 1 data of " + std::to_string(data.size()) +
                             " bytes does not fit its 16-bit length field");
  std::vector<uint8_t> out;
  put16(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> dro1_encode(const ag_song& song) {
  check_structure(song);
  std::vector<uint8_t> out;
  const uint8_t version[4] = {0x00, 0x00, 0x01, 0x00};
  put_signature(out, version);
  put32(out, ag_tick_to_ms(song.end_tick));
  put32(out, 0);  // data length, set below
  // A four-byte hardware type (0 OPL2, 1 OPL3): bytes 21-23 are then zero and the data
  // begins at offset 24.
  put32(out, uses_second_bank(song) ? 1 : 0);
  const size_t data_start = out.size();
  // The selected bank carries over from step to step, so a switch byte is written only when a
  // write needs the other bank.
  int bank = 0;
  for (size_t i = 0; i < song.steps.size(); ++i) {
    const ag_step& s = song.steps[i];
    for (const ag_write& w : s.writes) {
      const int want = w.reg >= 256 ? 1 : 0;
      const uint8_t low = static_cast<uint8_t>(w.reg & 0xFF);
      // The test is on the low byte, so it covers both banks: 104h is refused, 105h passes.
      if (low <= 0x04)
        throw std::runtime_error("DRO 1.0 cannot hold a write to register " + hex(w.reg) +
                                 ": 00h-04h are its command bytes (tick " + std::to_string(s.tick) +
                                 ")");
      if (want != bank) {
        out.push_back(want ? 0x03 : 0x02);
        bank = want;
      }
      out.push_back(low);
      out.push_back(w.value);
    }
    // Subtracting rounded absolute times, not rounding each gap, keeps errors from adding up: the
    // delays sum to exactly the header's total. A very short gap may come out as 0 and write
    // nothing.
    uint32_t ms = ag_tick_to_ms(next_tick(song, i)) - ag_tick_to_ms(s.tick);
    while (ms > 0) {
      if (ms <= 256) {
        out.push_back(0x00);
        out.push_back(static_cast<uint8_t>(ms - 1));
        ms = 0;
      } else {
        // Delays are stored minus one, so two bytes reach 65536 ms. 70000 ms becomes 01 FF FF,
        // then 01 6F 11 for the remaining 4464.
        const uint32_t part = std::min<uint32_t>(ms, 65536);
        out.push_back(0x01);
        put16(out, part - 1);
        ms -= part;
      }
    }
  }
  // Offset 16 follows the 12 signature and version bytes and the 4-byte duration. The length
  // counts bytes from data_start, header excluded.
  set32(out, 16, static_cast<uint32_t>(out.size() - data_start));
  return out;
}

// Works in two passes: the first gives every register used a code, the second writes code and
// value pairs. The delay codes depend on the final table size, so no data can be written before
// the table is complete.
std::vector<uint8_t> dro2_encode(const ag_song& song) {
  check_structure(song);
  // Code table: the register numbers (low byte) in order of first use; bit 7 of a code selects
  // the second bank. The two delay codes follow the table and so never meet a register code.
  std::vector<uint8_t> codemap;
  int code_of[256];
  std::fill(std::begin(code_of), std::end(code_of), -1);
  for (const ag_step& s : song.steps)
    for (const ag_write& w : s.writes) {
      const uint8_t low = static_cast<uint8_t>(w.reg & 0xFF);
      if (code_of[low] < 0) {
        // 126 registers and two delay codes fill 0 to 127, leaving bit 7 free for the bank.
        // Registers 020h and 120h share one entry.
        if (codemap.size() >= 126)
          throw std::runtime_error("DRO 2.0 code table cannot hold more than 126 registers");
        code_of[low] = static_cast<int>(codemap.size());
        codemap.push_back(low);
      }
    }
  const uint8_t short_code = static_cast<uint8_t>(codemap.size());
  const uint8_t long_code = static_cast<uint8_t>(codemap.size() + 1);

  std::vector<uint8_t> data;
  for (size_t i = 0; i < song.steps.size(); ++i) {
    const ag_step& s = song.steps[i];
    for (const ag_write& w : s.writes) {
      uint8_t code = static_cast<uint8_t>(code_of[w.reg & 0xFF]);
      if (w.reg >= 256) code = static_cast<uint8_t>(code | 0x80);
      data.push_back(code);
      data.push_back(w.value);
    }
    uint32_t ms = ag_tick_to_ms(next_tick(song, i)) - ag_tick_to_ms(s.tick);
    // A long delay counts blocks of 256 ms, stored minus one, and the short code takes the rest.
    // 700 ms gives long 01 for 512 ms, then short BB for 188.
    while (ms >= 256) {
      const uint32_t blocks = std::min<uint32_t>(ms / 256, 256);
      data.push_back(long_code);
      data.push_back(static_cast<uint8_t>(blocks - 1));
      ms -= blocks * 256;
    }
    // A short delay of 0 cannot be expressed, since the stored byte means one more than its value.
    if (ms > 0) {
      data.push_back(short_code);
      data.push_back(static_cast<uint8_t>(ms - 1));
    }
  }

  std::vector<uint8_t> out;
  const uint8_t version[4] = {0x02, 0x00, 0x00, 0x00};
  put_signature(out, version);
  // Here the count comes before the duration and is in pairs; DRO 1.0 has the duration first and
  // counts bytes.
  put32(out, static_cast<uint32_t>(data.size() / 2));  // pairs
  put32(out, ag_tick_to_ms(song.end_tick));
  // OPL3 is 2 in this header but 1 in DRO 1.0, so the two values cannot be shared.
  out.push_back(uses_second_bank(song) ? 2 : 0);  // 0 OPL2, 2 OPL3
  out.push_back(0);                               // format: interleaved
  out.push_back(0);                               // compression: none
  out.push_back(short_code);
  out.push_back(long_code);
  out.push_back(static_cast<uint8_t>(codemap.size()));
  put_bytes(out, codemap.data(), codemap.size());
  put_bytes(out, data.data(), data.size());
  return out;
}
