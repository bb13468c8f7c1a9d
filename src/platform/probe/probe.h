// probe.h - the bench probe: measurements for bench/, switched on by environment variables when a
// machine is built; normal runs never have it.
//
// What it is
//   MORVALEN_BENCH_SINK=1     a front end that takes every frame (the scan-out at every retrace)
//                             and the chip's sound, and drops them; at the end it prints
//                             "bench-sink: ..." on stderr (frames, emulated and host seconds).
//                             =hash also prints a hash of every frame and sample taken, to
//                             compare whole runs of two builds.
//   MORVALEN_PASS_STATS=FILE  the CPU time of the main-loop passes (kbhit to kbhit), by scene;
//                             at the end FILE gets one line per scene.
//   A pass that wrote video memory or a VGA register is a drawn pass; a pass in which the scene
//   changed holds that scene's set-up and is counted apart. Pass times are taken on the virtual
//   clock only; on the real clock only the CPU time per scene.
//
// Who calls it
//   build_machine (machine.cpp) adds the front end make_probe returns. The hot paths report
//   through the hooks below, each one test of a plain flag when no probe runs: ports.cpp marks
//   a drawn pass at every VGA port and video memory write, kbhit ends a pass, opl.cpp adds the
//   chip emulator's CPU time.
#pragma once

#include <cstdint>
#include <memory>

#include "frontend.h"

namespace pc {

// The probe the environment asks for, or nothing.
std::unique_ptr<FrontEnd> make_probe(const char* program);

// Hooks. Set by the probe while it runs, false otherwise.
extern bool g_probe_drew;    // something visible was written in this pass
extern bool g_probe_passes;  // kbhit ends a pass (probe_pass)
extern bool g_probe_sound;   // opl.cpp adds the chip emulator's CPU time to g_probe_sound_ns
extern int64_t g_probe_sound_ns;

int64_t thread_cpu_ns();  // CPU time of the calling thread
void probe_pass();        // a main-loop pass ended (kbhit, when g_probe_passes)

inline void probe_drawn() { g_probe_drew = true; }
inline void probe_kbhit() {
  if (g_probe_passes) probe_pass();
}

}  // namespace pc
