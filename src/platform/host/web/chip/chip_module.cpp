// chip_module.cpp - the sound chip's own WebAssembly module, which page/chip-worker.js runs in
// a Worker of its own for the web edition's program (see ../chip_worker.h): a ChipRender with its
// emulator, driven by the program's commands as they lie in its memory (ChipCommand), giving
// back the stretches it makes, all of them one after another.
#include <emscripten.h>

#include <memory>
#include <vector>

#include "opl_thread.h"

namespace {

std::unique_ptr<Copl> g_chip;
std::unique_ptr<pc::ChipRender> g_render;
std::vector<pc::ChipCommand> g_commands;
std::vector<pc::SoundStretch> g_made;
std::vector<int16_t> g_samples;

}  // namespace

extern "C" {

// A fresh chip of kind core (pc::CHIP_NUKED ...), as at power-on.
EMSCRIPTEN_KEEPALIVE void chip_open(int core) {
  bool mono = false;
  g_render.reset();
  g_chip = pc::make_opl_chip(core, &mono);
  g_render = std::make_unique<pc::ChipRender>(g_chip.get(), mono);
}

// Room for n commands, to be filled before chip_run(n).
EMSCRIPTEN_KEEPALIVE void* chip_commands(int n) {
  g_commands.resize(static_cast<size_t>(n));
  return g_commands.data();
}

// Runs the n commands; returns the number of stretches they made, whose samples lie one after
// another at chip_samples().
EMSCRIPTEN_KEEPALIVE int chip_run(int n) {
  g_made.clear();
  for (int i = 0; i < n; ++i) pc::run_chip_command(*g_render, g_commands[i], &g_made);
  g_samples.clear();
  for (const pc::SoundStretch& s : g_made)
    g_samples.insert(g_samples.end(), s.samples.begin(), s.samples.end());
  return static_cast<int>(g_made.size());
}

EMSCRIPTEN_KEEPALIVE double chip_first(int i) { return static_cast<double>(g_made[i].first); }
EMSCRIPTEN_KEEPALIVE int chip_frames(int i) {
  return static_cast<int>(g_made[i].samples.size() / 2);
}
EMSCRIPTEN_KEEPALIVE const int16_t* chip_samples() { return g_samples.data(); }
}
