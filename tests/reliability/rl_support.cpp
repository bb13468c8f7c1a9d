// rl_support.cpp - see rl_support.h.
#include "rl_support.h"
#include "demo_data.h"
#include "program_output.h"

namespace rl {

using tc::bytes;
using tc::write_file;

namespace {

// Builds the small data set the programs load, and picks facts out of the error stream of a
// finished run. The stream functions take the whole captured text, keep no state between calls and
// return something empty when nothing matches, so tests can compare the result directly.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

}  // namespace

void write_fixture_data(const std::string& dir) {
  tc::write_demo_pictures(dir);
  for (const char* model : {"tornimp", "dode", "arkku"}) {
    std::string m = model;
    // A tetrahedron with 1-based vertex numbers, each face wound counter-clockwise seen from
    // outside.
    write_file(dir + "/" + m + ".obj", text("mtllib " + m +
                                            ".mtl\nusemtl a\n"
                                            "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                            "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"));
    write_file(dir + "/" + m + ".mtl", text("newmtl a\nKd 0.5 0.5 0.5\n"));
  }
  bytes music = {0x10, 0x00};  // IMF type 1: a data length, then register, value, delay
  for (int i = 0; i < 64; ++i) {
    // For i = 17 the bytes are 21 11 28 00, the delay of 40 being 16 bits, low byte first.
    for (uint8_t b : {uint8_t(0x20 + (i & 15)), uint8_t(i), uint8_t(40), uint8_t(0)})
      music.push_back(b);
  }
  write_file(dir + "/music.dat", music);
}

// ---------------------------------------------------------------------------------------------

std::string stderr_faults(const std::string& err) {
  static const char* const kReports[] = {
      "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
      "runtime error:",          "SUMMARY: UndefinedBehaviorSanitizer",
      "still allocated at exit", "internal error:",
  };
  std::string found;
  for (const char* k : kReports) {
    // Only the first hit of each kind is taken, widened to its whole line; the result follows the
    // order of kReports, not of the stream.
    size_t at = err.find(k);
    if (at == std::string::npos) continue;
    size_t from = err.rfind('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
    size_t to = err.find('\n', at);
    found += err.substr(from, to == std::string::npos ? std::string::npos : to - from) + "\n";
  }
  return found;
}

std::vector<int> traced_scenes(const std::string& err, std::vector<int64_t>* ticks) {
  std::vector<int> scenes;
  for (const tc::scene_start& s : tc::traced_scene_starts(err)) {
    scenes.push_back(s.scene);
    // Ticks are appended without clearing the vector, so pass an empty one to keep indexes
    // matching the scenes.
    if (ticks) ticks->push_back(s.tick);
  }
  return scenes;
}

std::string last_line(const std::string& text) {
  // Only line feeds are skipped: "a\nb\n\n" gives "b", but a final line of spaces counts as a
  // line.
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1,
                     end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

}  // namespace rl
