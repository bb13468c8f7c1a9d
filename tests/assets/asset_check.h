// asset_check.h - independent readers of the asset formats, for the tests: written from the
// format descriptions, sharing no code with the generator's writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

using tc::read_bytes;  // empty vector when unreadable
bool file_exists(const std::string& path);
std::string data_path(const std::string& name);  // in the build's data directory
std::string temp_dir();                          // per test binary, created once

// PCX: the header as the file says, and the picture decoded from it.
struct pcx_header {
  int manufacturer, version, encoding, bits, planes;
  int xmin, ymin, xmax, ymax, bytes_per_line, palette_info;
};
struct pcx_picture {
  pcx_header header;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;   // width x height
  std::vector<uint8_t> palette;  // 768 bytes as stored (0-255)
  size_t data_end = 0;           // offset of the 0Ch marker
  std::string error;             // empty when the file decoded cleanly
};
pcx_picture pcx_decode(const std::vector<uint8_t>& file);
// What the demo's reader delivers: width x height pixels (mod 65536) from offset 128 and the
// palette >> 2 after the byte that follows the stream.
bool demo_pcx_read(const std::vector<uint8_t>& file, int width, int height,
                   std::vector<uint8_t>& pixels, std::vector<uint8_t>& palette);

// Pillow's view of a set of pictures: size, mode, palette and pixels.
struct pillow_view {
  int width = 0, height = 0;
  std::string mode;
  std::vector<uint8_t> palette;  // 768 bytes
  std::vector<uint8_t> pixels;
  bool ok = false;
};
std::vector<pillow_view> pillow_read(const std::vector<std::string>& paths);

// Music: the register writes of a file with their times.
struct music_write {
  uint16_t reg;
  uint8_t value;
  double ms;      // from the start (IMF: ticks x 1000 / 560)
  uint32_t tick;  // in the file's own unit (IMF 1/560 s, DRO 1 ms)
};
struct music_decoded {
  int type = -1;  // 0 IMF0, 1 IMF1, 2 DRO1, 3 DRO2
  std::vector<music_write> writes;
  double total_ms = 0;  // sum of every delay
  uint32_t total_ticks = 0;
  std::string error;
};
// IMF type 0 or 1 (the caller says which), DRO 1.0 or 2.0 (recognised by the header).
music_decoded music_decode(const std::vector<uint8_t>& file, int imf_type);

// The demo's player: one event per tick, delays added to the schedule. Returns, per write,
// the tick it is played on, for the file's event sequence.
struct timed_write {
  uint32_t tick;
  uint16_t reg;
  uint8_t value;
};
std::vector<timed_write> player_schedule(const std::vector<uint8_t>& file, int imf_type,
                                         uint32_t* end_tick);

// Renders played writes through libadplug's Nuked OPL3 in OPL2 mode: mono, 16-bit.
std::vector<int16_t> render_opl(const std::vector<timed_write>& writes, uint32_t tick_rate,
                                uint32_t end_tick, int sample_rate);
// Integrated loudness after ITU-R BS.1770 (K-weighting, 400 ms blocks, absolute and relative
// gates) of a signal heard on `channels` identical channels.
double integrated_loudness(const std::vector<int16_t>& mono, int sample_rate, int channels);
void write_wav(const std::string& path, const std::vector<int16_t>& mono, int sample_rate);
