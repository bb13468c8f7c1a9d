// music_render - a music file played as the demo's player plays it, through the Nuked OPL
// emulator, into a WAV file (16-bit, both sides alike), for the measuring scripts.
//   music_render FILE OUT.wav [--rate=HZ] [--tail=SECONDS]
// The type comes from the file as the programs' reader recognises it; --tail goes on rendering
// that long after the last event, to hear what the chip holds once the music has ended.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "asset_check.h"

int main(int argc, char** argv) {
  std::string in, out;
  int rate = 48000;
  double tail = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rate=", 0) == 0)
      rate = std::atoi(a.c_str() + 7);
    else if (a.rfind("--tail=", 0) == 0)
      tail = std::atof(a.c_str() + 7);
    else if (in.empty())
      in = a;
    else if (out.empty())
      out = a;
    else
      in.clear();
  }
  if (in.empty() || out.empty() || rate < 8000 || tail < 0) {
    std::fprintf(stderr, "usage: music_render FILE OUT.wav [--rate=HZ] [--tail=SECONDS]\n");
    return 2;
  }
  const std::vector<uint8_t> bytes = read_bytes(in);
  if (bytes.size() < 2) {
    std::fprintf(stderr, "music_render: cannot read %s\n", in.c_str());
    return 1;
  }
  const bool dro = bytes.size() >= 8 && std::string(bytes.begin(), bytes.begin() + 8) == "DBRAWOPL";
  const int imf_type = (bytes[0] == 0 && bytes[1] == 0) ? 0 : 1;
  const uint32_t tick_rate = dro ? 1000 : 560;
  uint32_t end = 0;
  const std::vector<timed_write> played = player_schedule(bytes, imf_type, &end);
  end += static_cast<uint32_t>(tail * tick_rate);
  write_wav(out, render_opl(played, tick_rate, end, rate), rate);
  std::printf("music_render: %s, %.2f s at %d Hz\n", out.c_str(), end / double(tick_rate), rate);
  return 0;
}
