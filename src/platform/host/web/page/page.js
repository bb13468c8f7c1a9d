// page.js - the web page around the emulated PC: the start screen, the canvas, the keys, the
// sound (an AudioWorklet fed with the chip's samples) and the run's messages. The WebAssembly
// module (morvalen.js) calls Module.page; see src/platform/host/web/web_frontend.cpp.
"use strict";

var Module = (function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $("canvas");
  const screen = $("screen");
  const context2d = canvas.getContext("2d", { alpha: false });
  const RATE = 48000; // the emulated chip's sample rate
  let image = null;
  let phase = "loading"; // loading, start, running, ended, error
  let choice = 0;
  let startKey = "space";
  let hashMode = false;
  const sound = {
    context: null,
    node: null,
    report: null, // the worklet's last report
    posted: 0, // samples posted so far (index of the next one)
    peak: 0, // largest sample heard since the start
  };
  // What the tests and the benchmark read.
  const stats = {
    framesShown: 0,
    startedAt: 0,
    startScreenAt: 0, // performance.now() when the start screen showed
    frames: 0, // emulated retraces on the real clock ...
    busyMs: 0, // ... the host time their emulation took, sleeps left out ...
    worstFrameMs: 0, // ... the worst of them ...
    worstBudgetMs: 0, // ... and its retrace period
  };
  window.morvalen = { stats, sound };

  function setPhase(p) {
    phase = p;
    document.body.dataset.state = p;
  }

  function showMessage(text) {
    const m = $("message");
    m.textContent = text;
    m.hidden = false;
  }

  function status(text) {
    $("status").textContent = text;
  }

  // ---------------------------------------------------------------------------------------
  // The start screen

  function chosenDemo() {
    return document.querySelector('input[name="demo"]:checked').value === "2" ? 2 : 1;
  }

  function updateSceneChoice() {
    $("scene").disabled = chosenDemo() !== 1;
  }

  // The key script name of the key that starts the program (the platform's key names).
  function keyName(e) {
    const named = {
      Escape: "esc",
      Enter: "enter",
      Tab: "tab",
      Backspace: "backspace",
      ArrowUp: "up",
      ArrowDown: "down",
      ArrowLeft: "left",
      ArrowRight: "right",
      " ": "space",
    };
    if (e.ctrlKey || e.altKey || e.metaKey) return "space";
    if (named[e.key]) return named[e.key];
    if (/^F([1-9]|10)$/.test(e.key)) return e.key.toLowerCase();
    if (e.key.length === 1 && e.key >= "!" && e.key <= "~" && e.key !== ",") return e.key;
    return "space";
  }

  // The click or key that leaves the start screen: sound may start now (a user gesture), and
  // the module, waiting in web_js_choice, takes the choice.
  function start(key) {
    if (phase !== "start") return;
    setPhase("running");
    startKey = key;
    const demo = chosenDemo();
    const scene = demo === 1 ? Number($("scene").value) : 15;
    $("start").hidden = true;
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    startSound().finally(() => {
      stats.startedAt = performance.now();
      choice = demo * 16 + scene + 1;
    });
  }

  async function startSound() {
    try {
      const AudioContextClass = window.AudioContext || window.webkitAudioContext;
      const context = new AudioContextClass({ sampleRate: RATE, latencyHint: "interactive" });
      sound.context = context;
      await context.audioWorklet.addModule("audio-worklet.js");
      const node = new AudioWorkletNode(context, "morvalen-output", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
      });
      node.port.onmessage = (e) => {
        sound.report = e.data;
        sound.report.receivedAt = context.currentTime;
        if (e.data.peak > sound.peak) sound.peak = e.data.peak;
      };
      node.connect(context.destination);
      sound.node = node;
      if (context.state !== "running") await context.resume();
    } catch (err) {
      sound.node = null;
      status("no sound: " + err.message);
    }
  }

  // ---------------------------------------------------------------------------------------
  // What the module calls

  const page = {
    query() {
      return window.location.search;
    },

    error(message) {
      setPhase("error");
      $("loading").hidden = true;
      $("start").hidden = true;
      showMessage("This address cannot be run: " + message + "\n\nNothing was started.");
    },

    setup(demo, scene, hashes) {
      $("loading").hidden = true;
      hashMode = hashes;
      stats.startScreenAt = performance.now();
      if (hashes) {
        $("frame-hashes").hidden = false;
        setPhase("running");
        status("running on the virtual clock, as fast as it can, listing the frame hashes");
        return;
      }
      document.querySelector(`input[name="demo"][value="${demo}"]`).checked = true;
      if (scene >= 0) $("scene").value = String(scene);
      updateSceneChoice();
      $("start").hidden = false;
      setPhase("start");
      $("start-button").focus();
    },

    choice() {
      return choice;
    },

    startKey() {
      return startKey;
    },

    started(withSound) {
      status(withSound && sound.node ? "" : "running without sound");
    },

    present(rgb, w, h) {
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
        image = null;
      }
      if (!image) image = context2d.createImageData(w, h);
      const d = image.data;
      for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3) {
        d[i] = rgb[j];
        d[i + 1] = rgb[j + 1];
        d[i + 2] = rgb[j + 2];
        d[i + 3] = 255;
      }
      context2d.putImageData(image, 0, 0);
      stats.framesShown++;
    },

    audio(samples) {
      if (!sound.node) return;
      const first = sound.posted;
      sound.posted += samples.length / 2;
      sound.node.port.postMessage({ first, samples }, [samples.buffer]);
    },

    // The sample the worklet plays now (counted from the machine's power-on), -1 before it
    // plays: its last report, moved on by the context's clock.
    audioPlayed() {
      const r = sound.report;
      if (!sound.node || !r || !r.playing) return -1;
      const since = Math.max(0, sound.context.currentTime - r.time);
      return Math.min(r.played + (r.queued > 0 ? since * RATE : 0), sound.posted);
    },

    // How many samples after the worklet plays them they are heard.
    audioLatency() {
      const c = sound.context;
      return c ? ((c.baseLatency || 0) + (c.outputLatency || 0)) * RATE : 0;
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
      $("frame-hashes").appendChild(document.createTextNode(text));
    },

    ended(status_) {
      if (phase === "error") return;
      setPhase("ended");
      const list = $("frame-hashes");
      if (hashMode) list.dataset.done = "1";
      if (sound.context) sound.context.close();
      sound.node = null;
      status("the program has ended" + (status_ !== 0 ? ` (exit status ${status_})` : ""));
      if (!hashMode) {
        showMessage("The program has ended.\nClick or press a key to go back to the start.");
      }
    },
  };

  // ---------------------------------------------------------------------------------------
  // Input

  const encoder = new TextEncoder();
  function cString(text) {
    const bytes = encoder.encode(text);
    const p = Module._malloc(bytes.length + 1);
    Module.HEAPU8.set(bytes, p);
    Module.HEAPU8[p + bytes.length] = 0;
    return p;
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (screen.requestFullscreen) screen.requestFullscreen().catch(() => {});
  }

  document.addEventListener("keydown", (e) => {
    if (e.key === "F11") {
      e.preventDefault();
      toggleFullscreen();
      return;
    }
    if (phase === "start") {
      const inForm = e.target instanceof HTMLElement && e.target.closest("fieldset, select");
      if (inForm && /^(Tab|Arrow|Enter| $)/.test(e.key)) return; // moving through the form
      if (e.key === "Tab" || e.key === "Shift" || e.key === "Control" || e.key === "Alt") return;
      e.preventDefault();
      start(keyName(e));
      return;
    }
    if (phase === "ended") {
      e.preventDefault();
      window.location.reload();
      return;
    }
    if (phase !== "running" || hashMode || !Module._web_key_down) return;
    const key = cString(e.key);
    const code = cString(e.code);
    const taken = Module._web_key_down(key, code, e.shiftKey, e.ctrlKey, e.altKey);
    Module._free(key);
    Module._free(code);
    if (taken === 2) toggleFullscreen();
    if (taken !== 0) e.preventDefault();
  });

  $("start-button").addEventListener("click", (e) => {
    e.preventDefault();
    start("space");
  });
  $("start").addEventListener("click", (e) => {
    if (e.target === $("start")) start("space");
  });
  $("start").addEventListener("submit", (e) => e.preventDefault());
  for (const r of document.querySelectorAll('input[name="demo"]')) {
    r.addEventListener("change", updateSceneChoice);
  }
  screen.addEventListener("click", () => {
    if (phase === "ended") window.location.reload();
  });
  $("fullscreen").addEventListener("click", toggleFullscreen);

  return {
    page,
    canvas,
    stdin: () => null, // no terminal: keys come from the page
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    onAbort: (what) => {
      setPhase("error");
      showMessage("The program stopped: " + what);
    },
  };
})();
