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
//   worker <-> chip worker (chip-worker.js, started here when the run has sound; its messages
//   are listed there): the machine's chip commands go there, the sound it makes comes back,
//   and the sound goes on to the worklet from here (../chip_worker.h)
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
  framesBehind: 0, // of those, retraces not drawn at all: the sound had their time
  underruns: 0,
  frames: 0, // emulated retraces on the real clock ...
  busyMs: 0, // ... the host time their emulation took, sleeps left out ...
  worstFrameMs: 0, // ... the worst of them ...
  worstBudgetMs: 0, // ... and its retrace period
  played: 0, // samples the worklet has played
  peak: 0, // the largest sample sent to the worklet since the start (0 to 1)
  workletBusyMs: 0, // the worklet's time in process()
  moment: 0, // the emulated seconds of the last frame shown (the timeline's present moment)
  // The sound sent to the worklet, for comparing it with the desktop's: the 32-bit FNV-1a of
  // the 16-bit samples (left, right, little-endian) of `frames` frames from sample `from`,
  // SOUND_CHECK_SKIP frames after the first one sent (past a seek's fade-in), up to
  // SOUND_CHECK_FRAMES of them.
  soundCheck: { from: -1, frames: 0, hash: 0x811c9dc5 },
  chipWorker: false, // the sound chip runs on a Worker of its own (chip-worker.js)
};
const SOUND_CHECK_SKIP = 480;
const SOUND_CHECK_FRAMES = 4 * RATE;

function checkSound(planar, first) {
  const c = stats.soundCheck;
  if (c.from < 0) c.from = first + SOUND_CHECK_SKIP;
  const n = planar.length / 2;
  let h = c.hash;
  for (let i = Math.max(0, c.from + c.frames - first); i < n; i++) {
    if (c.frames >= SOUND_CHECK_FRAMES) break;
    for (const v of [planar[i], planar[n + i]]) {
      const x = Math.round(v * 32768) & 0xffff;
      h = Math.imul(h ^ (x & 0xff), 16777619) >>> 0;
      h = Math.imul(h ^ (x >> 8), 16777619) >>> 0;
    }
    c.frames++;
  }
  c.hash = h;
}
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
// before that was never shown. The module gives back control only through wait(), yieldNow()
// and sleep(), which end the task.
function endOfTask() {
  drawnThisTask = false;
}

// The real-time run's sleep when it is ahead: until the display's next frame, where the
// browser paces the Worker's animation frames (the canvas is the page's), else `ms`; never
// longer than WAIT_MS (a hidden page has no animation frames). Waking with the display
// shows every frame it can show and no more, with one wake-up each.
const WAIT_MS = 34;
function wait(ms) {
  return new Promise((resolve) => {
    let frame = 0;
    const done = () => {
      clearTimeout(timer);
      if (frame) cancelAnimationFrame(frame);
      endOfTask();
      resolve();
    };
    const paced = onScreen && typeof requestAnimationFrame === "function";
    const timer = setTimeout(done, paced ? WAIT_MS : ms);
    if (paced) frame = requestAnimationFrame(done);
  });
}

// A plain sleep of ms (the module waiting for the sound chip's Worker).
function sleep(ms) {
  return new Promise((resolve) =>
    setTimeout(() => {
      endOfTask();
      resolve();
    }, ms),
  );
}

// Gives the Worker's messages their turn and comes back at once (a timer of 0 ms waits 4 ms
// once timers nest, as a run's sleeps do).
function yieldNow() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      endOfTask();
      resolve();
    };
    channel.port2.postMessage(0);
  });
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
    drawnThisTask = true;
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

// The sound chip's own Worker, as ../chip_worker.cpp sees it. Started (and its
// module loaded) as soon as the run is known to have sound, so that it is ready at power-on.
const chip = {
  worker: null,
  state: "none", // "loading", "starting" (opened), "ready", "failed"
  error: "",
  finished: 0, // commands done
  made: [], // {first, samples} made and not yet taken
  load() {
    if (this.worker || this.state === "failed") return;
    try {
      this.worker = new Worker("chip-worker.js");
    } catch (err) {
      this.state = "failed";
      this.error = String(err);
      return;
    }
    this.state = "loading";
    this.worker.onmessage = (e) => this.fromChip(e.data);
    this.worker.onerror = (e) => {
      this.state = "failed";
      this.error = e.message || "the chip's worker could not run";
    };
  },
  fromChip(m) {
    if (m.type === "ready") {
      this.state = "ready";
      stats.chipWorker = true;
      statsDirty = true;
    } else if (m.type === "failed") {
      this.state = "failed";
      this.error = m.what;
    } else if (m.type === "done") {
      // Stretches that follow one another are taken as one.
      let at = 0;
      for (let i = 0; i < m.firsts.length; ) {
        const first = m.firsts[i];
        let frames = 0;
        do frames += m.frames[i++];
        while (i < m.firsts.length && m.firsts[i] === first + frames);
        this.made.push({ first, samples: m.samples.subarray(at, at + frames * 2) });
        at += frames * 2;
      }
      this.finished += m.commands;
    }
  },
  // true: the chip is opening (state "starting" until it is "ready" or "failed").
  start(core) {
    this.load();
    if (!this.worker || this.state === "failed") return false;
    this.state = "starting";
    this.worker.postMessage({ type: "open", core });
    return true;
  },
  post(commands) {
    this.worker.postMessage({ type: "run", commands }, [commands.buffer]);
  },
  close() {
    if (this.worker) this.worker.terminate();
    this.worker = null;
    if (this.state !== "failed") this.state = "none";
    this.made = [];
  },
};

var Module = {
  chip,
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
    wait,
    yieldNow,
    sleep,
    counts(same, dropped, behind) {
      stats.framesShown += same;
      stats.framesDropped += dropped;
      stats.framesBehind += behind;
      statsDirty = true;
    },
    // first: the index of the first sample from power-on (a seeked run's sound starts late).
    audio(samples, peak, first) {
      if (!soundPort) return;
      if (peak > stats.peak) stats.peak = peak;
      if (stats.soundCheck.frames < SOUND_CHECK_FRAMES) checkSound(samples, first);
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
      chip.load();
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
