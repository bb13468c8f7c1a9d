// asset_check.cpp - the tests' own readers of the asset formats (see asset_check.h).
#include "asset_check.h"

#include "child_process.h"

#include <adplug/nemuopl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

// Neither helper checks bounds, so the caller must already know that the two or four bytes from at
// exist. Low byte first: 34 12 reads as 0x1234.
uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}

}  // namespace

bool file_exists(const std::string& path) { return std::filesystem::is_regular_file(path); }

std::string data_path(const std::string& name) { return std::string(MORVALEN_DATA) + "/" + name; }

// The static is filled on the first call, so later calls return the same path without touching the
// disk. The process id in the name keeps test binaries that run at the same time out of each
// other's files.
std::string temp_dir() {
  static const std::string dir = [] {
    const auto d =
        std::filesystem::temp_directory_path() / ("test_assets_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// ---------------------------------------------------------------------------------------------
// PCX

pcx_picture pcx_decode(const std::vector<uint8_t>& f) {
  pcx_picture p;
  // 128 header bytes plus the marker and 768 palette bytes. Passing this check also puts every
  // header read below in range.
  if (f.size() < 128 + 769) {
    p.error = "shorter than a header and a palette";
    return p;
  }
  pcx_header& h = p.header;
  h.manufacturer = f[0];
  h.version = f[1];
  h.encoding = f[2];
  h.bits = f[3];
  h.xmin = static_cast<int>(le16(f, 4));
  h.ymin = static_cast<int>(le16(f, 6));
  h.xmax = static_cast<int>(le16(f, 8));
  h.ymax = static_cast<int>(le16(f, 10));
  h.planes = f[65];
  h.bytes_per_line = static_cast<int>(le16(f, 66));
  h.palette_info = static_cast<int>(le16(f, 68));
  // Both limits are inclusive, so 0 to 319 is a width of 320.
  p.width = h.xmax - h.xmin + 1;
  p.height = h.ymax - h.ymin + 1;
  // Each row below copies width bytes out of a buffer of bytes_per_line, so a shorter line would
  // be read past its end.
  if (h.bytes_per_line < p.width) {
    p.error = "bytes per line below the width";
    return p;
  }
  // Each scan line is its own run-length stream of bytes_per_line bytes.
  size_t pos = 128;
  std::vector<uint8_t> line(static_cast<size_t>(h.bytes_per_line));
  for (int y = 0; y < p.height; ++y) {
    int x = 0;
    while (x < h.bytes_per_line) {
      if (pos >= f.size()) {
        p.error = "pixel data cut short";
        return p;
      }
      uint8_t b = f[pos++];
      int count = 1;
      // Two set top bits mark a run whose length is the low six bits: C5 07 is five pixels of 7. A
      // single pixel of C0h or above therefore has to be stored as a run of one.
      if ((b & 0xC0) == 0xC0) {
        count = b & 0x3F;
        if (pos >= f.size()) {
          p.error = "run cut short";
          return p;
        }
        b = f[pos++];
      }
      // This must come before the copy, which writes into line without a check of its own.
      if (x + count > h.bytes_per_line) {
        p.error = "run crosses a scan line";
        return p;
      }
      for (int k = 0; k < count; ++k) line[static_cast<size_t>(x++)] = b;
    }
    // Padding bytes past the width are decoded to keep the stream in step, but dropped here.
    p.pixels.insert(p.pixels.end(), line.begin(), line.begin() + p.width);
  }
  p.data_end = pos;
  // An exact match rules out both missing and trailing bytes, and guarantees that f[pos] exists
  // for the marker test.
  if (pos + 769 != f.size()) {
    p.error = "palette does not follow the pixel data and end the file";
    return p;
  }
  if (f[pos] != 0x0C) {
    p.error = "no 0Ch palette marker";
    return p;
  }
  p.palette.assign(f.begin() + static_cast<long>(pos) + 1, f.end());
  return p;
}

bool demo_pcx_read(const std::vector<uint8_t>& f, int width, int height,
                   std::vector<uint8_t>& pixels, std::vector<uint8_t>& palette) {
  // The cast wraps the count at 16 bits: 160 x 720 is 115200, which becomes 49664. The header is
  // not consulted, so the caller's size decides how much is read.
  const uint32_t count = static_cast<uint16_t>(width * height);
  pixels.assign(count, 0);
  size_t pos = 128;
  uint32_t written = 0;
  while (written < count) {
    if (pos >= f.size()) return false;
    const uint8_t b = f[pos++];
    if (b >= 0xC0) {
      if (pos >= f.size()) return false;
      const uint8_t v = f[pos++];
      // Unlike in pcx_decode, a run may cross scan lines, and one that reaches past the last
      // wanted pixel is clipped.
      for (uint32_t k = 0; k < static_cast<uint32_t>(b & 0x3F) && written < count; ++k)
        pixels[written++] = v;
    } else {
      pixels[written++] = b;
    }
  }
  // The byte after the stream is skipped without a look at its value. When the count has wrapped,
  // pos is still inside the pixel data, and the palette read from there is not the picture's.
  ++pos;
  if (pos + 768 > f.size()) return false;
  palette.resize(768);
  // Reduces 8-bit components to the 6-bit range: 255 becomes 63.
  for (int i = 0; i < 768; ++i)
    palette[static_cast<size_t>(i)] = static_cast<uint8_t>(f[pos + static_cast<size_t>(i)] >> 2);
  return true;
}

std::vector<pillow_view> pillow_read(const std::vector<std::string>& paths) {
  // One child process handles the whole set. It leaves each picture's palette and pixels in files
  // named by the index in paths, and prints size and mode in the same order.
  const std::string dir = temp_dir();
  const std::string list = dir + "/pillow_list.txt", script = dir + "/pillow_read.py";
  {
    // The inner scope closes both streams, so the list and the script are completely on disk
    // before the interpreter starts.
    std::ofstream l(list);
    for (const std::string& p : paths) l << p << "\n";
    std::ofstream s(script);
    s << "import sys\n"
         "from PIL import Image\n"
         "out = sys.argv[2]\n"
         "for i, name in enumerate(open(sys.argv[1]).read().split('\\n')[:-1]):\n"
         "    im = Image.open(name)\n"
         "    im.load()\n"
         "    pal = im.getpalette() or []\n"
         "    pal = (pal + [0] * 768)[:768]\n"
         "    open('%s/%d.pal' % (out, i), 'wb').write(bytes(pal))\n"
         "    open('%s/%d.pix' % (out, i), 'wb').write(im.tobytes())\n"
         "    print(im.width, im.height, im.mode)\n";
  }
  // Pillow comes with the system's interpreter (python3-pil); another python3 on PATH may lack it.
  std::vector<pillow_view> views(paths.size());
  tc::run_result r;
  for (const std::vector<std::string>& python :
       {std::vector<std::string>{"/usr/bin/python3"},
        std::vector<std::string>{"/usr/bin/env", "python3"}}) {
    std::vector<std::string> argv = python;
    argv.insert(argv.end(), {script, list, dir});
    try {
      r = tc::run({.argv = argv});
    } catch (const std::runtime_error&) {
      continue;  // no such interpreter
    }
    // A non-zero exit, for instance from an interpreter without Pillow, lets the next candidate
    // try.
    if (r.status == 0) break;
  }
  if (r.status != 0) return views;
  std::istringstream lines(r.out);
  for (size_t i = 0; i < paths.size(); ++i) {
    // Views from the first missing line onwards keep ok false, which is how callers see a failure.
    if (!(lines >> views[i].width >> views[i].height >> views[i].mode)) break;
    views[i].palette = read_bytes(dir + "/" + std::to_string(i) + ".pal");
    views[i].pixels = read_bytes(dir + "/" + std::to_string(i) + ".pix");
    views[i].ok = true;
  }
  return views;
}

// ---------------------------------------------------------------------------------------------
// Music

namespace {

// Either a register write or, with is_write false, a bare delay. Both count as events, which
// matters to player_schedule.
struct raw_event {
  bool is_write;
  uint16_t reg;
  uint8_t value;
  uint32_t delay;  // after this event, in the file's unit
};

// The event sequence as the format description gives it; type from the header for DRO.
std::vector<raw_event> music_events(const std::vector<uint8_t>& f, int imf_type, int& type,
                                    std::string& error) {
  std::vector<raw_event> ev;
  const bool dro = f.size() >= 12 && std::memcmp(f.data(), "DBRAWOPL", 8) == 0;
  if (!dro) {
    type = imf_type;
    size_t pos = imf_type == 0 ? 0 : 2;
    // The length field does not count itself: a file of 402 bytes must state 400. A mismatch is
    // recorded, but the events are still read.
    if (imf_type == 1 && f.size() >= 2 && le16(f, 0) != f.size() - 2)
      error = "IMF type 1 length field disagrees";
    for (; pos + 4 <= f.size(); pos += 4)
      ev.push_back({true, f[pos], f[pos + 1], le16(f, pos + 2)});
    // One to three bytes left over after the last group of four end up here.
    if (pos != f.size()) error = "IMF data is not whole events";
    return ev;
  }
  const uint32_t major = le16(f, 8), minor = le16(f, 10);
  if (major == 0 && minor == 1) {
    type = 2;
    if (f.size() < 24) {
      error = "DRO 1.0 header cut short";
      return ev;
    }
    // The data starts at one of two offsets. Any non-zero value in bytes 21 to 23 means they are
    // already data; three zeros are taken as part of the header.
    size_t pos = (f[21] || f[22] || f[23]) ? 21 : 24;
    if (le32(f, 16) != f.size() - pos) error = "DRO 1.0 data length field disagrees";
    // The selected bank holds for all following writes until another switch.
    uint16_t bank = 0;
    while (pos < f.size()) {
      const uint8_t c = f[pos++];
      if (c == 0x00 || c == 0x01) {
        const size_t n = c == 0x00 ? 1 : 2;
        if (pos + n > f.size()) {
          error = "DRO 1.0 delay cut short";
          break;
        }
        // Delays are stored one less than their length: 00 09 waits 10 ms, and 01 F3 01 waits 499
        // + 1 = 500 ms.
        const uint32_t d = (c == 0x00 ? f[pos] : le16(f, pos)) + 1u;
        pos += n;
        ev.push_back({false, 0, 0, d});
      } else if (c == 0x02 || c == 0x03) {
        bank = c == 0x03 ? 256 : 0;
      } else if (c == 0x04) {
        error = "DRO 1.0 escape command";
      } else {
        if (pos >= f.size()) {
          error = "DRO 1.0 write cut short";
          break;
        }
        // Codes 0 to 4 were taken as commands above, so the register is at least 5 before the bank
        // is added.
        ev.push_back({true, static_cast<uint16_t>(c + bank), f[pos++], 0});
      }
    }
    return ev;
  }
  if (major == 2 && minor == 0) {
    type = 3;
    // The first half of the test guards the read of f[25], the size of the register table that
    // follows the fixed header.
    if (f.size() < 26 || f.size() < 26u + f[25]) {
      error = "DRO 2.0 header cut short";
      return ev;
    }
    if (f[21] != 0 || f[22] != 0) error = "DRO 2.0 flags";
    const uint8_t short_code = f[23], long_code = f[24];
    const size_t n = f[25];
    const std::vector<uint8_t> codemap(f.begin() + 26, f.begin() + 26 + static_cast<long>(n));
    size_t pos = 26 + n;
    // The length field counts pairs, not bytes: 200 bytes of data must state 100.
    if ((f.size() - pos) % 2 != 0 || le32(f, 12) != (f.size() - pos) / 2)
      error = "DRO 2.0 pair count disagrees";
    for (; pos + 2 <= f.size(); pos += 2) {
      // The delay codes are compared before the table lookup, so they need no entry in it. A long
      // delay with value 1 is 2 x 256 = 512 ms. For writes the low seven bits index the table and
      // the top bit adds 256: code 83h is codemap[3] + 256.
      const uint8_t c = f[pos], v = f[pos + 1];
      if (c == short_code)
        ev.push_back({false, 0, 0, v + 1u});
      else if (c == long_code)
        ev.push_back({false, 0, 0, (v + 1u) * 256u});
      else if ((c & 0x7F) >= n)
        error = "DRO 2.0 code beyond the table";
      else
        ev.push_back(
            {true, static_cast<uint16_t>(codemap[c & 0x7F] + ((c & 0x80) ? 256 : 0)), v, 0});
    }
    return ev;
  }
  error = "unknown DRO version";
  return ev;
}

}  // namespace

music_decoded music_decode(const std::vector<uint8_t>& file, int imf_type) {
  music_decoded m;
  const std::vector<raw_event> ev = music_events(file, imf_type, m.type, m.error);
  // An unrecognised DRO version leaves the type at -1 and yields no events, so the IMF scale
  // chosen for it has nothing to act on.
  const double ms_per_unit = m.type <= 1 ? 1000.0 / 560.0 : 1.0;
  uint32_t t = 0;
  for (const raw_event& e : ev) {
    // The write is stamped before its own delay is added, because a delay follows its event. The
    // last delay therefore shows only in the totals.
    if (e.is_write) m.writes.push_back({e.reg, e.value, t * ms_per_unit, t});
    t += e.delay;
  }
  m.total_ticks = t;
  m.total_ms = t * ms_per_unit;
  return m;
}

std::vector<timed_write> player_schedule(const std::vector<uint8_t>& file, int imf_type,
                                         uint32_t* end_tick) {
  int type = -1;
  std::string error;
  const std::vector<raw_event> ev = music_events(file, imf_type, type, error);
  std::vector<timed_write> out;
  // next is when an event is due, tick when the player can reach it. With delays 0, 0, 5, 0 the
  // events play on ticks 0, 1, 2 and 5: the third is two ticks late, but its delay counts from the
  // schedule, so the fourth is on time again.
  int64_t next = 0, tick = 0;
  for (const raw_event& e : ev) {
    if (tick < next) tick = next;  // the event waits for its due tick
    // Second-bank writes are left out, yet like bare delays they still use up a tick.
    if (e.is_write && e.reg < 256) out.push_back({static_cast<uint32_t>(tick), e.reg, e.value});
    next += e.delay;
    ++tick;  // one event per tick
  }
  // The end is the later of the last delay's expiry and the tick after the last event; in the
  // example above it is 6, not 5.
  if (end_tick) *end_tick = static_cast<uint32_t>(std::max(tick, next));
  return out;
}

std::vector<int16_t> render_opl(const std::vector<timed_write>& writes, uint32_t tick_rate,
                                uint32_t end_tick, int sample_rate) {
  CNemuopl opl(sample_rate);
  opl.init();
  // The player's reset: every register 0.
  for (int r = 0; r < 256; ++r) opl.write(r, 0);
  // Widened to 64 bits before multiplying: 100000 ticks at 48000 Hz already exceed 32 bits.
  const uint64_t total = static_cast<uint64_t>(end_tick) * sample_rate / tick_rate;
  std::vector<int16_t> mono;
  mono.reserve(total);
  std::vector<short> buf;
  // Renders up to an absolute sample position and does nothing if that is already reached, so the
  // writes must come in ascending tick order.
  auto generate = [&](uint64_t upto) {
    while (mono.size() < upto) {
      const int n = static_cast<int>(std::min<uint64_t>(upto - mono.size(), 4096));
      buf.assign(static_cast<size_t>(2 * n), 0);
      opl.update(buf.data(), n);  // interleaved stereo, both sides alike in OPL2 mode
      for (int i = 0; i < n; ++i) mono.push_back(buf[static_cast<size_t>(2 * i)]);
    }
  };
  for (const timed_write& w : writes) {
    // Samples before the write must be rendered with the old register state. Positions are
    // computed from the start each time, so rounding does not build up: at 48000 Hz and 560 ticks
    // a second, tick 1 is sample 85 and tick 7 exactly 600.
    generate(static_cast<uint64_t>(w.tick) * sample_rate / tick_rate);
    opl.write(w.reg, w.value);
  }
  generate(total);
  return mono;
}

namespace {

// Second-order filter with coefficients already divided by a0. z1 and z2 carry state between
// samples, so each filter needs its own instance and the samples in order.
struct biquad {
  double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
  double run(double x) {
    const double y = b0 * x + z1;
    // Uses z2 from the previous sample, so it has to run before z2 is replaced.
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

}  // namespace

double integrated_loudness(const std::vector<int16_t>& mono, int sample_rate, int channels) {
  const double fs = sample_rate;
  // K-weighting: the high shelf and the high pass of BS.1770, designed for this rate.
  biquad shelf, pass;
  {
    const double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(M_PI * f0 / fs), vh = std::pow(10.0, g / 20.0),
                 vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
             (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  }
  {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(M_PI * f0 / fs), a0 = 1.0 + k / q + k * k;
    pass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  }
  std::vector<double> sq(mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    const double y = pass.run(shelf.run(mono[i] / 32768.0));
    sq[i] = y * y;
  }
  // 400 ms blocks starting every 100 ms: 19200 and 4800 samples at 48000 Hz.
  const size_t block = static_cast<size_t>(0.4 * fs), hop = block / 4;
  std::vector<double> z;
  // Running sums give any block's energy by one subtraction, although each sample lies in up to
  // four blocks.
  std::vector<double> prefix(sq.size() + 1, 0.0);
  for (size_t i = 0; i < sq.size(); ++i) prefix[i + 1] = prefix[i] + sq[i];
  // Identical channels add their power, so two read about 3 dB louder than one. A signal shorter
  // than one block yields none and ends in the -200 result.
  for (size_t s = 0; s + block <= sq.size(); s += hop)
    z.push_back(channels * (prefix[s + block] - prefix[s]) / block);
  auto lufs = [](double v) { return -0.691 + 10.0 * std::log10(v); };
  double sum = 0;
  size_t n = 0;
  // The v > 0 test keeps digital silence away from the logarithm.
  for (double v : z)
    if (v > 0 && lufs(v) > -70.0) {
      sum += v;
      ++n;
    }
  if (n == 0) return -200.0;
  // The mean is taken over power, not over decibel values. If the blocks past the absolute gate
  // average -14, those at or below -24 are left out of the second mean.
  const double gate = lufs(sum / n) - 10.0;
  sum = 0;
  n = 0;
  for (double v : z)
    if (v > 0 && lufs(v) > -70.0 && lufs(v) > gate) {
      sum += v;
      ++n;
    }
  return n ? lufs(sum / n) : -200.0;
}

void write_wav(const std::string& path, const std::vector<int16_t>& mono, int sample_rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  // Four bytes per mono sample, as each is written once for each side.
  const uint32_t bytes = static_cast<uint32_t>(mono.size() * 4);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for
  // the data chunk's header make 36.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  // Format chunk of 16 bytes: PCM, two channels, sample rate, bytes per second, bytes per frame,
  // bits per sample. The order is fixed by the format.
  u32(16);
  u16(1);
  u16(2);
  u32(static_cast<uint32_t>(sample_rate));
  u32(static_cast<uint32_t>(sample_rate) * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  for (int16_t s : mono) {
    out.write(reinterpret_cast<const char*>(&s), 2);
    out.write(reinterpret_cast<const char*>(&s), 2);
  }
}
