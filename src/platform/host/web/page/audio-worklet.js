// audio-worklet.js - plays the emulated chip's samples (chunks of planar float samples, in order
// from the machine's power-on) and reports how far it has played, which is the clock the real-time
// run follows. The samples come straight from the emulation's Worker (worker.js) through a
// MessagePort that the page hands over on the node's own port ({port}); the reports go back
// the same way (the messages are listed in worker.js).
"use strict";

const PREBUFFER = 2400; // sample frames queued before playing starts (50 ms at 48 kHz)
const REPORT_EVERY = 4096; // sample frames between two reports (85 ms: each wakes the emulation)
// Milliseconds, as finely as the worklet's scope tells them (summed over many calls, a clock in
// whole milliseconds still gives the right total).
const clock = typeof performance !== "undefined" ? () => performance.now() : () => Date.now();

class MorvalenOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = []; // Float32Array chunks: a chunk's left channel, then its right
    this.offset = 0; // sample frames of queue[0] already played
    this.queued = 0; // sample frames waiting
    this.played = 0; // index of the next sample frame to play
    this.playing = false;
    this.starved = 0;
    this.sinceReport = 0;
    this.busyMs = 0; // time spent in process(), for the benchmark
    this.sound = null; // the port to the emulation
    this.port.onmessage = (e) => {
      if (!e.data.port) return;
      this.sound = e.data.port;
      this.sound.onmessage = (m) => this.take(m.data);
    };
  }

  take(m) {
    if (this.queued === 0 && m.first > this.played) this.played = m.first;
    this.queue.push(m.samples);
    this.queued += m.samples.length / 2;
  }

  process(inputs, outputs) {
    const began = clock();
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : out[0];
    const n = left.length;
    let i = 0;
    if (!this.playing && this.queued >= PREBUFFER) this.playing = true;
    if (this.playing) {
      while (i < n && this.queue.length > 0) {
        const chunk = this.queue[0];
        const frames = chunk.length / 2;
        const take = Math.min(n - i, frames - this.offset);
        left.set(chunk.subarray(this.offset, this.offset + take), i);
        right.set(chunk.subarray(frames + this.offset, frames + this.offset + take), i);
        i += take;
        this.offset += take;
        if (this.offset >= frames) {
          this.queue.shift();
          this.offset = 0;
        }
      }
      this.played += i;
      this.queued -= i;
      if (i < n) {
        this.starved++;
        this.playing = false; // queue again before going on
      }
    }
    for (; i < n; i++) {
      left[i] = 0;
      right[i] = 0;
    }
    this.busyMs += clock() - began;
    this.sinceReport += n;
    if (this.sinceReport >= REPORT_EVERY && this.sound) {
      this.sinceReport = 0;
      this.sound.postMessage({
        played: this.played,
        time: currentTime + n / sampleRate,
        playing: this.playing || this.played > 0,
        starved: this.starved,
        queued: this.queued,
        busyMs: this.busyMs,
      });
    }
    return true;
  }
}

registerProcessor("morvalen-output", MorvalenOutput);
