// worker.js - the emulated PC's thread: runs the WebAssembly module (morvalen.js) in a dedicated
// Worker, so that the page's main thread only shows frames and takes keys and touches. The
// module calls Module.host (below; see ../web_frontend.cpp); the sound goes from here straight
// to the AudioWorklet through a MessagePort the page hands over, and the worklet reports here
// how far it has played, which is the clock the real-time run follows.
//
// Messages (every one is an object with a `type`):
//   page -> worker
//     init   {query}                the page's location.search; loads the module (sent once)
//     sound  {port, latency}        a MessagePort to the worklet (transferred), and the seconds
//                                   from the worklet's output to the ear; sent before start
//     start  {demo, scene, key, canvas}   the start screen's choice: the program (1, 2), demo1's
//                                   scene (-1: its own), the start key's script name, and the
//                                   page's canvas as an OffscreenCanvas (transferred) where the
//                                   browser can give one: the frames are then drawn here and
//                                   reach the screen without the page's main thread
//     key    {key, code, shift, ctrl, alt}   a keydown while running (a KeyboardEvent's fields)
//     latency {seconds}             the output latency, when the audio context knows it better
//   worker -> page
//     setup  {demo, scene, hashes}  the module is loaded: show the start screen (hashes: the
//                                   run goes at once, on the virtual clock)
//     error  {message}              the address cannot be run (bad URL parameters)
//     frame  {bitmap} | {rgba, width, height}   show this frame now, when the page kept its
//                                   canvas (an ImageBitmap; the RGBA pixels where the worker
//                                   has no OffscreenCanvas)
//     seek   {now, to, done}        a seek (t=) has reached `now` of `to` seconds; done: it is
//                                   over and the run goes on from there
//     print  {text, error}          a line the program wrote to its standard output or error
//     status {text}                 what the run is doing ("scene 2: tunnel"); "" between
//     stats  {stats}                the counters of window.morvalen.stats (about 4 times a second)
//     hashes {text}                 frame-hash lines, in order
//     ended  {status}               the program is over (its exit status)
//     abort  {what}                 the module stopped on a fault
//   worker <-> worklet (the sound port)
//     worker -> worklet  {first, samples}   a Float32Array from sample `first`: its left channel
//                                           then its right, each samples.length / 2 long
//     worklet -> worker  {played, time, playing, starved, queued, busyMs}   its report
// A run is one worker: the page makes a new one for the next run, so every run starts from a
// freshly loaded machine, as a program started again does; a run that starts at another moment
// has t= in the query its worker is given (init), as the address shows it.
"use strict";

const RATE = 48000; // the emulated chip's sample rate

let query = "";
let choice = 0;
let startKey = "space";
let soundPort = null;
let latency = 0; // seconds
let report = null; // the worklet's last report, with the worker's time of receipt
let posted = 0; // samples posted to the worklet (index of the next one)
let canvas = null; // the OffscreenCanvas the frames are drawn into ...
let context2d = null;
let onScreen = false; // ... which is the page's own canvas (else the bitmaps are posted)
let drawnThisTask = false; // a frame was drawn since the worker last gave back control
const stats = {
  framesShown: 0,
  framesDropped: 0,
  underruns: 0,
  frames: 0, // emulated retraces on the real clock ...
  busyMs: 0, // ... the host time their emulation took, sleeps left out ...
  worstFrameMs: 0, // ... the worst of them ...
  worstBudgetMs: 0, // ... and its retrace period
  played: 0, // samples the worklet has played
  peak: 0, // the largest sample sent to the worklet since the start (0 to 1)
  workletBusyMs: 0, // the worklet's time in process()
  moment: 0, // the emulated seconds of the last frame shown (the timeline's present moment)
};
let statsDirty = false;

function send(message, transfer) {
  postMessage(message, transfer || []);
}

function sendStats() {
  if (!statsDirty) return;
  statsDirty = false;
  send({ type: "stats", stats });
}
setInterval(sendStats, 250);

// A canvas's frame reaches the screen when the task that drew it ends: a frame drawn over
// before that was never shown.
function endOfTask() {
  drawnThisTask = false;
}

// time: the retrace's emulated seconds from power-on, the timeline's moment (stats.moment).
function present(rgba, width, height, time) {
  stats.moment = time;
  if (onScreen && drawnThisTask) {
    stats.framesDropped++;
  } else {
    stats.framesShown++;
  }
  statsDirty = true;
  if (onScreen) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const view = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
    context2d.putImageData(new ImageData(view, width, height), 0, 0);
    if (!drawnThisTask) {
      drawnThisTask = true;
      setTimeout(endOfTask, 0);
    }
    return;
  }
  if (typeof OffscreenCanvas === "undefined") {
    const copy = new Uint8ClampedArray(rgba);
    send({ type: "frame", rgba: copy, width, height }, [copy.buffer]);
    return;
  }
  if (!canvas || canvas.width !== width || canvas.height !== height) {
    canvas = new OffscreenCanvas(width, height);
    context2d = canvas.getContext("2d", { alpha: false });
  }
  const view = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
  context2d.putImageData(new ImageData(view, width, height), 0, 0);
  const bitmap = canvas.transferToImageBitmap();
  send({ type: "frame", bitmap }, [bitmap]);
}

function onReport(e) {
  const r = e.data;
  r.receivedAt = performance.now();
  report = r;
  stats.played = r.played;
  stats.underruns = r.starved;
  stats.workletBusyMs = r.busyMs;
  statsDirty = true;
}

var Module = {
  host: {
    query: () => query,
    error(message) {
      send({ type: "error", message });
    },
    setup(demo, scene, hashes) {
      send({ type: "setup", demo, scene, hashes });
    },
    choice: () => choice,
    startKey: () => startKey,
    started(withSound) {
      send({ type: "status", text: withSound && soundPort ? "" : "running without sound" });
    },
    present,
    counts(same, dropped) {
      stats.framesShown += same;
      stats.framesDropped += dropped;
      statsDirty = true;
    },
    // first: the index of the first sample from power-on (a seeked run's sound starts late).
    audio(samples, peak, first) {
      if (!soundPort) return;
      if (peak > stats.peak) stats.peak = peak;
      posted = first + samples.length / 2;
      soundPort.postMessage({ first, samples }, [samples.buffer]);
    },
    // The sample the worklet plays now (counted from the machine's power-on), -1 before it
    // plays: its last report, moved on by the time since it came.
    audioPlayed() {
      const r = report;
      if (!soundPort || !r || !r.playing) return -1;
      const since = r.queued > 0 ? Math.max(0, performance.now() - r.receivedAt) / 1000 : 0;
      return Math.min(r.played + since * RATE, posted);
    },
    audioLatency: () => latency * RATE,
    status(text) {
      send({ type: "status", text });
    },
    seek(now, to, done) {
      send({ type: "seek", now, to, done });
    },
    frameCost(busy, budget) {
      stats.frames++;
      stats.busyMs += busy;
      if (busy > stats.worstFrameMs) {
        stats.worstFrameMs = busy;
        stats.worstBudgetMs = budget;
      }
    },
    hashes(text) {
      send({ type: "hashes", text });
    },
    ended(status) {
      if (soundPort) soundPort.close();
      soundPort = null;
      statsDirty = true;
      sendStats();
      send({ type: "ended", status });
    },
  },
  print: (text) => send({ type: "print", text, error: false }),
  printErr: (text) => send({ type: "print", text, error: true }),
  onAbort: (what) => send({ type: "abort", what: String(what) }),
};

onmessage = (e) => {
  const m = e.data;
  switch (m.type) {
    case "init":
      query = m.query;
      importScripts("morvalen.js");
      break;
    case "sound":
      soundPort = m.port;
      soundPort.onmessage = onReport;
      latency = m.latency;
      break;
    case "latency":
      latency = m.seconds;
      break;
    case "start":
      if (m.canvas) {
        canvas = m.canvas;
        context2d = canvas.getContext("2d", { alpha: false });
        onScreen = true;
      }
      startKey = m.key;
      choice = m.demo * 16 + (m.scene >= 0 ? m.scene : 15) + 1;
      break;
    case "key":
      if (Module._web_key_down) webKey(m);
      break;
  }
};

const encoder = new TextEncoder();
function cString(text) {
  const bytes = encoder.encode(text);
  const p = Module._malloc(bytes.length + 1);
  Module.HEAPU8.set(bytes, p);
  Module.HEAPU8[p + bytes.length] = 0;
  return p;
}

function webKey(m) {
  const key = cString(m.key);
  const code = cString(m.code);
  Module._web_key_down(key, code, m.shift, m.ctrl, m.alt);
  Module._free(key);
  Module._free(code);
}
