// page.js - the web page around the emulated PC: the start screen, the canvas, the keys and the
// on-screen controls, the sound's AudioWorklet and the run's messages. The emulated PC itself
// runs in a dedicated Worker (worker.js, which lists the messages between the two); this
// thread only shows the frames it is sent, passes keys on, and hands the worklet's port to the
// worker, so the page stays responsive whatever the engine does.
//
// The page's life: loading -> start (the start screen) -> running -> ended (the start screen
// again, with the end's message) -> running ...; or error (a bad address, nothing runs). Each
// run is a new worker, loaded while the start screen shows. document.body.dataset.state is the
// phase, window.morvalen.stats the run's counters (for tests and measurements).
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $("canvas");
  const screen = $("screen");
  const RATE = 48000; // the emulated chip's sample rate
  const CONTROLS_FADE_MS = 3000; // the on-screen controls fade after this long untouched
  const CONSOLE_LINES = 40; // the program's output lines kept on the page
  let phase = "loading"; // loading, start, running, ended, error
  let hashMode = false;
  let worker = null; // the run's (or the next run's) worker
  let workerReady = false; // its module is loaded and waits for the start screen's choice
  let pendingStart = null; // a start chosen before the next worker was ready
  let bitmaps = null; // the canvas's ImageBitmap context
  let runStatus = ""; // what the worker says the run is doing
  let leftFullscreenAt = -1e9; // performance.now() when full screen was last left
  let droppedSeen = 0; // stats.framesDropped when the status last changed ...
  let droppingSince = -1e9; // ... and when it last grew
  const DROPPING_SHOWN_MS = 3000; // the status says frames are dropped for this long after
  const sound = {
    context: null, // one AudioContext for the page, made by the first start
    node: null, // this run's worklet node
    loaded: null, // the worklet module's promise
  };
  // What the tests and the benchmark read (worker.js fills in the run's counters).
  const stats = {
    framesShown: 0,
    framesDropped: 0,
    underruns: 0,
    played: 0,
    peak: 0,
    startedAt: 0, // performance.now() when the start key was taken
    startScreenAt: 0, // performance.now() when the start screen first showed
    runs: 0, // runs started since the page loaded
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

  function showStatus() {
    const parts = [];
    if (runStatus) parts.push(runStatus);
    if (stats.framesDropped > droppedSeen) {
      droppedSeen = stats.framesDropped;
      droppingSince = performance.now();
    }
    if (phase === "running" && performance.now() - droppingSince < DROPPING_SHOWN_MS) {
      parts.push(
        `the picture is behind the sound: ${stats.framesDropped} frames not shown since the start`,
      );
    }
    $("status").textContent = parts.join(" \u2014 ");
  }

  // ---------------------------------------------------------------------------------------
  // Opened as a file: nothing can load (browsers refuse workers and the module's files there).

  if (window.location.protocol === "file:") {
    $("loading").hidden = true;
    setPhase("error");
    showMessage(
      "This page must be served by a web server: browsers do not load its program from a " +
        "file:// address.\n\nIn the project's folder, run ./web.sh and open the address it " +
        "prints (http://127.0.0.1:8080/), or copy this folder to any static web host.",
    );
    return;
  }

  // ---------------------------------------------------------------------------------------
  // The worker

  function newWorker() {
    workerReady = false;
    worker = new Worker("worker.js");
    const mine = worker;
    worker.onmessage = (e) => {
      if (worker === mine) fromWorker(e.data);
    };
    worker.onerror = (e) => {
      if (worker !== mine) return;
      setPhase("error");
      $("loading").hidden = true;
      showMessage("The program could not be loaded: " + (e.message || "worker error"));
    };
    worker.postMessage({ type: "init", query: window.location.search });
  }

  function fromWorker(m) {
    switch (m.type) {
      case "setup":
        setup(m.demo, m.scene, m.hashes);
        break;
      case "error":
        setPhase("error");
        $("loading").hidden = true;
        $("start").hidden = true;
        showMessage("This address cannot be run: " + m.message + "\n\nNothing was started.");
        break;
      case "frame":
        if (m.bitmap) show(m.bitmap);
        else createImageBitmap(new ImageData(m.rgba, m.width, m.height)).then(show);
        break;
      case "print":
        print(m.text, m.error);
        break;
      case "status":
        runStatus = m.text;
        showStatus();
        break;
      case "stats":
        Object.assign(stats, m.stats);
        showStatus();
        break;
      case "hashes":
        $("frame-hashes").appendChild(document.createTextNode(m.text));
        break;
      case "ended":
        ended(m.status);
        break;
      case "abort":
        setPhase("error");
        showMessage("The program stopped: " + m.what);
        break;
    }
  }

  function show(bitmap) {
    if (!bitmaps) bitmaps = canvas.getContext("bitmaprenderer");
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
    }
    bitmaps.transferFromImageBitmap(bitmap);
  }

  function print(text, error) {
    (error ? console.warn : console.log)(text);
    const c = $("console");
    c.hidden = false;
    c.appendChild(document.createTextNode(text + "\n"));
    while (c.childNodes.length > CONSOLE_LINES) c.removeChild(c.firstChild);
    c.scrollTop = c.scrollHeight;
  }

  // ---------------------------------------------------------------------------------------
  // The start screen

  function chosenDemo() {
    return document.querySelector('input[name="demo"]:checked').value === "2" ? 2 : 1;
  }

  function updateSceneChoice() {
    $("scene").disabled = chosenDemo() !== 1;
  }

  function setup(demo, scene, hashes) {
    workerReady = true;
    $("loading").hidden = true;
    hashMode = hashes;
    if (hashes) {
      $("frame-hashes").hidden = false;
      setPhase("running");
      runStatus = "running on the virtual clock, as fast as it can, listing the frame hashes";
      showStatus();
      return;
    }
    if (phase === "loading") {
      stats.startScreenAt = performance.now();
      document.querySelector(`input[name="demo"][value="${demo}"]`).checked = true;
      if (scene >= 0) $("scene").value = String(scene);
      updateSceneChoice();
      $("start").hidden = false;
      setPhase("start");
      $("start-button").focus();
    }
    if (pendingStart) {
      const s = pendingStart;
      pendingStart = null;
      begin(s);
    }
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

  // The click, tap or key that leaves the start screen: sound may start now (a user gesture),
  // and the worker, waiting for the choice, takes it with the start key.
  function start(key) {
    if (phase !== "start" && phase !== "ended") return;
    setPhase("running");
    $("start").hidden = true;
    $("message").hidden = true;
    $("console").textContent = "";
    $("console").hidden = true;
    runStatus = "";
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    const demo = chosenDemo();
    const choice = { type: "start", demo, scene: demo === 1 ? Number($("scene").value) : -1, key };
    const gesture = startSound();
    showControls();
    gesture.finally(() => {
      if (workerReady) begin(choice);
      else pendingStart = choice;
    });
  }

  function begin(choice) {
    for (const k of ["framesShown", "framesDropped", "underruns", "played", "peak"]) stats[k] = 0;
    droppedSeen = 0;
    droppingSince = -1e9;
    stats.startedAt = performance.now();
    stats.runs++;
    showStatus();
    if (sound.node) {
      const channel = new MessageChannel();
      sound.node.port.postMessage({ port: channel.port1 }, [channel.port1]);
      worker.postMessage({ type: "sound", port: channel.port2, latency: outputLatency() }, [
        channel.port2,
      ]);
      // The output's latency is known better once it plays.
      setTimeout(() => {
        if (worker && sound.context) {
          worker.postMessage({ type: "latency", seconds: outputLatency() });
        }
      }, 2000);
    } else {
      runStatus = "running without sound";
      showStatus();
    }
    worker.postMessage(choice);
  }

  function outputLatency() {
    const c = sound.context;
    return c ? (c.baseLatency || 0) + (c.outputLatency || 0) : 0;
  }

  async function startSound() {
    try {
      if (!sound.context) {
        const AudioContextClass = window.AudioContext || window.webkitAudioContext;
        sound.context = new AudioContextClass({ sampleRate: RATE, latencyHint: "interactive" });
        sound.loaded = sound.context.audioWorklet.addModule("audio-worklet.js");
      }
      const context = sound.context;
      const resumed = context.state !== "running" ? context.resume() : null;
      await sound.loaded;
      const node = new AudioWorkletNode(context, "morvalen-output", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
      });
      node.connect(context.destination);
      sound.node = node;
      if (resumed) await resumed;
    } catch (err) {
      sound.node = null;
      runStatus = "no sound: " + err.message;
      showStatus();
    }
  }

  function ended(status) {
    if (phase === "error") return;
    const old = worker;
    worker = null;
    if (sound.node) sound.node.disconnect();
    sound.node = null;
    setPhase("ended");
    hideControls();
    if (hashMode) {
      $("frame-hashes").dataset.done = "1";
      runStatus = "the program has ended" + (status !== 0 ? ` (exit status ${status})` : "");
      showStatus();
      old.terminate();
      return;
    }
    runStatus = "";
    showStatus();
    const end = "The program has ended" + (status !== 0 ? ` (exit status ${status})` : "") + ".";
    $("ended-text").textContent = end;
    $("ended-text").hidden = false;
    $("start").hidden = false;
    $("start-button").focus();
    old.terminate();
    newWorker();
  }

  // ---------------------------------------------------------------------------------------
  // Keys

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (screen.requestFullscreen) screen.requestFullscreen().catch(() => {});
  }

  document.addEventListener("fullscreenchange", () => {
    if (!document.fullscreenElement) leftFullscreenAt = performance.now();
  });

  // The keys the running program takes from the browser (the others, such as Home, F12 or the
  // browser's own Ctrl combinations, stay the browser's): what web_keys.cpp maps to a key or
  // to the interrupt.
  function programTakes(e) {
    if (/^(Escape|Enter|Backspace|Tab|Arrow(Up|Down|Left|Right)|Cancel|Pause)$/.test(e.key)) {
      return true;
    }
    if (/^F([1-9]|10)$/.test(e.key)) return true;
    if (e.key.length !== 1) return false;
    if (e.altKey) return /^[a-zA-Z0-9=-]$/.test(e.key);
    if (e.ctrlKey) return /^[a-zA-Z]$/.test(e.key);
    return true;
  }

  function sendKey(e) {
    if (!worker) return;
    worker.postMessage({
      type: "key",
      key: e.key,
      code: e.code,
      shift: e.shiftKey,
      ctrl: e.ctrlKey,
      alt: e.altKey,
    });
  }

  document.addEventListener("keydown", (e) => {
    if (e.key === "F11") {
      e.preventDefault();
      toggleFullscreen();
      return;
    }
    if (phase === "start" || phase === "ended") {
      if (hashMode || e.repeat) return;
      if (phase === "ended" && e.key === "Escape") return; // the Escape that ended it, again
      const inForm = e.target instanceof HTMLElement && e.target.closest("fieldset, select");
      if (inForm && /^(Tab|Arrow|Enter| $)/.test(e.key)) return; // moving through the form
      if (e.key === "Tab" || e.key === "Shift" || e.key === "Control" || e.key === "Alt") return;
      e.preventDefault();
      start(keyName(e));
      return;
    }
    if (phase !== "running" || hashMode) return;
    if (e.key === "Escape") {
      // In full screen, Escape leaves full screen only (the browser may already have left it
      // for this very key); the next Escape reaches the program.
      e.preventDefault();
      if (document.fullscreenElement) {
        document.exitFullscreen();
        return;
      }
      if (performance.now() - leftFullscreenAt < 500) return;
    }
    if (!programTakes(e)) return;
    e.preventDefault();
    showControls();
    sendKey(e);
  });

  // ---------------------------------------------------------------------------------------
  // The on-screen controls (phones and tablets have no Escape, s, t or space): shown while a
  // run goes, faded when untouched, back at a touch or a move over the screen.

  let fadeTimer = 0;
  function showControls() {
    const c = $("controls");
    if (phase !== "running" || hashMode) return;
    c.hidden = false;
    c.classList.remove("faded");
    clearTimeout(fadeTimer);
    fadeTimer = setTimeout(() => c.classList.add("faded"), CONTROLS_FADE_MS);
  }

  function hideControls() {
    clearTimeout(fadeTimer);
    $("controls").hidden = true;
  }

  const keyCodes = { Escape: "Escape", " ": "Space" };
  for (const b of document.querySelectorAll("#controls button[data-key]")) {
    b.addEventListener("click", (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (phase !== "running") return;
      const key = b.dataset.key;
      if (key === "Escape" && document.fullscreenElement) {
        document.exitFullscreen();
        return;
      }
      const code = keyCodes[key] || "Key" + key.toUpperCase();
      sendKey({ key, code, shiftKey: false, ctrlKey: false, altKey: false });
      showControls();
    });
  }
  $("controls-fullscreen").addEventListener("click", (e) => {
    e.stopPropagation();
    toggleFullscreen();
    showControls();
  });
  screen.addEventListener("pointerdown", showControls);
  screen.addEventListener("pointermove", showControls);

  // ---------------------------------------------------------------------------------------
  // The start screen's controls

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
  $("fullscreen").addEventListener("click", toggleFullscreen);

  newWorker();
})();
