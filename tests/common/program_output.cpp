// program_output.cpp - see program_output.h.
#include "program_output.h"

#include <regex>
#include <sstream>

#include "test_files.h"

namespace tc {

// Turns what a program left behind into values tests can compare: scene starts picked out of its
// stderr text by a pattern, and captured frames listed in a CSV file. Text that does not match the
// pattern is passed over.
std::vector<scene_start> traced_scene_starts(const std::string& err) {
  static const std::regex line("trace: scene ([0-9]+) at tick (-?[0-9]+)");
  std::vector<scene_start> starts;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
       ++it)
    starts.push_back({std::stoi((*it)[1]), static_cast<int32_t>(std::stol((*it)[2]))});
  return starts;
}

std::vector<raw_frame> read_raw_frames(const std::string& dir, std::vector<std::string>* bad) {
  std::vector<raw_frame> frames;
  std::istringstream csv(read_text(dir + "/raw_frames.csv"));
  std::string line;
  std::getline(csv, line);  // file,retrace,time_us
  while (std::getline(csv, line)) {
    std::istringstream fields(line);
    std::string file, retrace, time_us;
    std::getline(fields, file, ',');
    std::getline(fields, retrace, ',');
    std::getline(fields, time_us, ',');
    const bytes data = read_bytes(dir + "/" + file);
    // A frame needs the 12-byte header and 768 palette bytes, 780 in all; video memory is whatever
    // follows and may be empty. A row that fails is named in bad, if given, and the reading goes
    // on.
    if (data.size() < 12 + 768 || std::string(data.begin(), data.begin() + 6) != "PCRAW1" ||
        time_us.empty()) {
      if (bad) bad->push_back(file);
      continue;
    }
    raw_frame f;
    f.time_s = std::stod(time_us) / 1e6;
    f.mode = data[6];
    f.rows = data[7];
    // Low byte first: 40h 01h is 320.
    f.width = static_cast<uint16_t>(data[8] | data[9] << 8);
    f.height = static_cast<uint16_t>(data[10] | data[11] << 8);
    f.dac.assign(data.begin() + 12, data.begin() + 12 + 768);
    f.vmem.assign(data.begin() + 12 + 768, data.end());
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace tc
