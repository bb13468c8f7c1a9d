// host_services.h - what the core needs of the host it runs on, as one table the host fills in.
//
// The core (the real-time clock's pacing, the --opl-log output check) and the bench probe call
// these; the host defines host_services() (host/host_services.cpp: the steady clock and the file
// helpers), so the core includes no header of the host's. Platform-internal.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

struct HostServices {
  // Nanoseconds of the host's steady clock (arbitrary origin, never goes back).
  int64_t (*monotonic_ns)();
  // An output file can be made at path: its folder exists (or is made_dir, the --record=DIR
  // folder this run makes) and nothing there stands in the way. false: *error names the option,
  // the path and what is wrong.
  bool (*check_output_file)(const std::string& path, const char* option,
                            const std::string& made_dir, std::string* error);
  // The progress of a seek (--start-at): emulated time now of target, the scene running (-1:
  // none yet), for a person at the terminal; done: the moment is reached (or the run ended
  // before it) after host_ns of host time, and the line is taken down.
  void (*seek_progress)(const char* program, int64_t now_ps, int64_t target_ps, int scene,
                        bool done, int64_t host_ns);
};

// The host's table; constant for the whole process.
const HostServices& host_services();

}  // namespace pc
