// chip-worker.js - the sound chip's Worker: runs its own small WebAssembly module
// (morvalen-chip.js, see src/platform/host/web/chip/) for the program's Worker
// (worker.js), which starts it, so that the chip's emulation runs beside the machine's instead
// of after it.
//
// Messages (objects with a `type`):
//   program's worker -> here
//     open {core}       a fresh chip of that kind (0 Nuked, 1 woody, 2 MAME), as at power-on
//     run  {commands}   a Uint8Array of the machine's chip commands, 16 bytes each, in order
//   here -> program's worker
//     ready                       the module is loaded and the chip open
//     done {commands, firsts, samples}   so many more commands are done; the stretches they
//                                 made: firsts[i] the first sample of each (from power-on),
//                                 samples the stereo 16-bit samples of all, one after another,
//                                 frames[i] long each (in `frames`)
//     failed {what}               the module could not load or stopped on a fault
"use strict";

let loaded = false;
const waiting = []; // messages that came before the module was loaded

function fail(what) {
  postMessage({ type: "failed", what: String(what) });
  close();
}

function handle(m) {
  if (m.type === "open") {
    Module._chip_open(m.core);
    postMessage({ type: "ready" });
    return;
  }
  if (m.type !== "run") return;
  const n = m.commands.length / 16;
  Module.HEAPU8.set(m.commands, Module._chip_commands(n));
  const count = Module._chip_run(n);
  const firsts = new Float64Array(count);
  const frames = new Uint32Array(count);
  let total = 0;
  for (let i = 0; i < count; i++) {
    firsts[i] = Module._chip_first(i);
    frames[i] = Module._chip_frames(i);
    total += frames[i];
  }
  const at = Module._chip_samples() >> 1;
  const samples = Module.HEAP16.slice(at, at + total * 2);
  postMessage({ type: "done", commands: n, firsts, frames, samples }, [
    firsts.buffer,
    frames.buffer,
    samples.buffer,
  ]);
}

onmessage = (e) => {
  if (!loaded) {
    waiting.push(e.data);
    return;
  }
  try {
    handle(e.data);
  } catch (err) {
    fail(err);
  }
};

var Module = {
  onRuntimeInitialized() {
    loaded = true;
    try {
      for (const m of waiting) handle(m);
    } catch (err) {
      fail(err);
    }
    waiting.length = 0;
  },
  onAbort: fail,
  printErr: (text) => console.error("chip worker: " + text),
};

try {
  importScripts("morvalen-chip.js");
} catch (err) {
  fail(err);
}
