// page.js - the web page around the emulated PC: the start screen, the canvas, the keys and the
// on-screen controls, the sound's AudioWorklet and the run's messages. The emulated PC itself
// runs in a dedicated Worker (worker.js, which lists the messages between the two); this
// thread only shows the frames it is sent, passes keys on, and hands the worklet's port to the
// worker, so the page stays responsive whatever the engine does.
//
// The page's life: loading -> start (the start screen) -> running -> ended (the start screen
// again, with the end's message) -> running ...; or error (a bad address, nothing runs). A run
// that starts at a moment (t= in the address, or a click on the timeline) is seeking until it
// gets there, then running. Each run is a new worker, loaded while the start screen shows (or
// at once, for a click on the timeline). document.body.dataset.state is the phase,
// window.morvalen.stats the run's counters (for tests and measurements).
//
// The timeline (#timeline, under the picture): one child per scene span of the run, in the
// program's order and for as long as each runs on the emulated clock (scenes.json, measured from
// the programs when the site is built), the present moment a line along it. A click or tap
// there starts the run again at that moment; the address follows the moment (t=), so that a
// link opens it.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  let canvas = $("canvas"); // a new one for every run that draws it from its worker
  const screen = $("screen");
  const RATE = 48000; // the emulated chip's sample rate
  const CONTROLS_FADE_MS = 3000; // the on-screen controls fade after this long untouched
  const CONSOLE_LINES = 40; // the program's output lines kept on the page
  let phase = "loading"; // loading, start, seeking, running, ended, error
  let hashMode = false;
  let worker = null; // the run's (or the next run's) worker
  let finished = null; // the worker of the run that ended, until the next run starts
  let workerReady = false; // its module is loaded and waits for the start screen's choice
  let pendingStart = null; // a start chosen before the next worker was ready
  let workerQuery = ""; // the address's query the worker was given
  let scenes = null; // scenes.json: the spans of every run
  let run = { demo: 1, scene: -1 }; // the run the timeline shows (scene: demo1's start, -1 own)
  let moment = 0; // the emulated seconds shown now
  let addressAt = -1e9; // performance.now() of the address's last change for the moment
  let bitmaps = null; // the canvas's ImageBitmap context
  let runStatus = ""; // what the worker says the run is doing
  let leftFullscreenAt = -1e9; // performance.now() when full screen was last left
  let droppedSeen = 0; // stats.framesBehind when the status last changed ...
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
    framesBehind: 0,
    underruns: 0,
    played: 0,
    peak: 0,
    startedAt: 0, // performance.now() when the start key was taken
    startScreenAt: 0, // performance.now() when the start screen first showed
    runs: 0, // runs started since the page loaded
    seekMs: -1, // the last seek's wait: from its click, key or load to the moment reached
  };
  let seekFrom = 0; // performance.now() when the seek under way was asked for
  window.morvalen = { stats, sound };

  function setPhase(p) {
    if (p === "seeking" && phase !== "seeking") {
      seekFrom = performance.now();
      stats.seekMs = -1;
    }
    if (p === "running" && phase === "seeking") stats.seekMs = performance.now() - seekFrom;
    phase = p;
    document.body.dataset.state = p;
  }

  // A run is under way: keys and the on-screen controls go to it.
  function live() {
    return phase === "running" || phase === "seeking";
  }

  function showMessage(text) {
    const m = $("message");
    m.textContent = text;
    m.hidden = false;
  }

  function showStatus() {
    const parts = [];
    if (runStatus) parts.push(runStatus);
    // Frames left out because the sound had their time, not those a newer one overtook.
    if (stats.framesBehind > droppedSeen) {
      droppedSeen = stats.framesBehind;
      droppingSince = performance.now();
    }
    if (live() && performance.now() - droppingSince < DROPPING_SHOWN_MS) {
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
    workerQuery = window.location.search;
    worker.postMessage({ type: "init", query: workerQuery });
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
      case "seek":
        if (m.done) {
          if (phase === "seeking") setPhase("running");
        } else if (phase === "running") {
          setPhase("seeking");
        }
        showMoment(m.now);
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
        // The frames may go from the worker to the screen directly: their moment comes here.
        if (phase === "running" && stats.moment > 0) showMoment(stats.moment);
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
    if (phase === "start" || phase === "ended" || phase === "loading") {
      run = chosenRun();
      drawTimeline();
    }
  }

  function chosenRun() {
    const demo = chosenDemo();
    return { demo, scene: demo === 1 ? Number($("scene").value) : -1 };
  }

  function setup(demo, scene, hashes) {
    workerReady = true;
    $("loading").hidden = true;
    hashMode = hashes;
    if (hashes) {
      $("frame-hashes").hidden = false;
      run = { demo, scene };
      moment = addressMoment();
      drawTimeline();
      setPhase(moment > 0 ? "seeking" : "running");
      runStatus = "running on the virtual clock, as fast as it can, listing the frame hashes";
      showStatus();
      return;
    }
    if (phase === "loading") {
      stats.startScreenAt = performance.now();
      document.querySelector(`input[name="demo"][value="${demo}"]`).checked = true;
      if (scene >= 0) $("scene").value = String(scene);
      moment = addressMoment();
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
    run = chosenRun();
    setAddress(addressMoment(), true);
    setPhase(addressMoment() > 0 ? "seeking" : "running");
    $("start").hidden = true;
    $("message").hidden = true;
    $("console").textContent = "";
    $("console").hidden = true;
    runStatus = "";
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    const choice = { type: "start", demo: run.demo, scene: run.scene, key };
    const gesture = startSound();
    showControls();
    gesture.finally(() => {
      if (workerQuery !== window.location.search) {
        // The worker waiting was given another address (another moment): a new one.
        worker.terminate();
        newWorker();
      }
      if (workerReady) begin(choice);
      else pendingStart = choice;
    });
  }

  // A click on the timeline while a run goes: the run starts again at that moment, in a new
  // worker, with the same program and start scene (the click is the gesture sound needs).
  function restartAt(t) {
    const old = worker;
    worker = null;
    if (old) old.terminate();
    if (sound.node) sound.node.disconnect();
    sound.node = null;
    setAddress(t, true);
    showMoment(t);
    setPhase(t > 0 ? "seeking" : "running");
    $("console").textContent = "";
    $("console").hidden = true;
    runStatus = t > 0 ? "seeking" : "";
    showStatus();
    const choice = { type: "start", demo: run.demo, scene: run.scene, key: "space" };
    startSound().finally(() => {
      pendingStart = choice;
      newWorker();
    });
  }

  function begin(choice) {
    for (const k of ["framesShown", "framesDropped", "framesBehind", "underruns", "played", "peak"])
      stats[k] = 0;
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
    // The worker draws into the canvas itself where the browser lets it (a canvas hands its
    // control over once: every run gets a fresh one, the last run's picture stays till then).
    if (canvas.transferControlToOffscreen) {
      const fresh = document.createElement("canvas");
      fresh.id = "canvas";
      fresh.width = canvas.width;
      fresh.height = canvas.height;
      fresh.setAttribute("aria-label", canvas.getAttribute("aria-label"));
      canvas.replaceWith(fresh);
      canvas = fresh;
      bitmaps = null;
      const offscreen = canvas.transferControlToOffscreen();
      worker.postMessage({ ...choice, canvas: offscreen }, [offscreen]);
    } else {
      worker.postMessage(choice);
    }
    if (finished) finished.terminate(); // the last run's, kept while its picture showed
    finished = null;
  }

  function outputLatency() {
    const c = sound.context;
    return c ? (c.baseLatency || 0) + (c.outputLatency || 0) : 0;
  }

  async function startSound() {
    try {
      if (!sound.context) {
        const AudioContextClass = window.AudioContext || window.webkitAudioContext;
        // The run keeps 200 ms of sound queued ahead of what is heard, and shows each frame when
        // its retrace is heard: the output's larger buffers cost nothing audible and wake the
        // audio threads half as often.
        sound.context = new AudioContextClass({ sampleRate: RATE, latencyHint: "playback" });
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
    if (!hashMode) setAddress(0, true); // the next start is from the beginning
    if (sound.node) sound.node.disconnect();
    sound.node = null;
    setPhase("ended");
    hideControls();
    if (hashMode) {
      $("frame-hashes").dataset.done = "1";
      runStatus = "the program has ended" + (status !== 0 ? ` (exit status ${status})` : "");
      showStatus();
      finished = old;
      return;
    }
    runStatus = "";
    showStatus();
    const end = "The program has ended" + (status !== 0 ? ` (exit status ${status})` : "") + ".";
    $("ended-text").textContent = end;
    $("ended-text").hidden = false;
    $("start").hidden = false;
    $("start-button").focus();
    finished = old;
    newWorker();
  }

  // ---------------------------------------------------------------------------------------
  // Keys

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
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
    if (!live() || hashMode) return;
    if (e.key === "Escape") {
      // In full screen, Escape leaves full screen only (the browser may already have left it
      // for this very key); the next Escape reaches the program.
      e.preventDefault();
      if (document.fullscreenElement) {
        document.exitFullscreen().catch(() => {});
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
    if (!live() || hashMode) return;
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
      if (!live()) return;
      const key = b.dataset.key;
      if (key === "Escape" && document.fullscreenElement) {
        document.exitFullscreen().catch(() => {});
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
  $("scene").addEventListener("change", updateSceneChoice);
  $("fullscreen").addEventListener("click", toggleFullscreen);

  // ---------------------------------------------------------------------------------------
  // The timeline and the address

  // The moment the address names (t=, seconds or M:SS as the engine reads it), 0 without one.
  function addressMoment() {
    const t = new URLSearchParams(window.location.search).get("t");
    if (!t) return 0;
    const m = /^(\d+):([0-5]\d(?:\.\d*)?)$/.exec(t);
    const v = m ? Number(m[1]) * 60 + Number(m[2]) : Number(t);
    return Number.isFinite(v) && v > 0 ? v : 0;
  }

  // The address for the run and a moment: demo, demo1's scene and t are the run's; the other
  // parameters stay as they were. now: at once, else at most once a second.
  function setAddress(t, now) {
    if (hashMode) return;
    if (!now && performance.now() - addressAt < 1000) return;
    addressAt = performance.now();
    const params = new URLSearchParams(window.location.search);
    params.set("demo", String(run.demo));
    if (run.demo === 1 && run.scene >= 0) params.set("scene", String(run.scene));
    else params.delete("scene");
    const whole = Math.floor(t);
    if (whole > 0) params.set("t", String(whole));
    else params.delete("t");
    // The parameters' own characters stay readable (keys=0:space, not 0%3Aspace).
    const query = params.toString().replace(/%3A/gi, ":").replace(/%2C/gi, ",");
    const address = window.location.pathname + (query ? "?" + query : "");
    if (address !== window.location.pathname + window.location.search) {
      history.replaceState(null, "", address);
    }
  }

  // The spans of the run shown: demo1's from its start scene, demo2's first pass and one turn
  // of its loop. null before scenes.json has come.
  function runSpans() {
    if (!scenes) return null;
    if (run.demo === 2) return scenes.demo2;
    return scenes.demo1[String(run.scene >= 0 ? run.scene : 2)] || null;
  }

  function clock(t) {
    const s = Math.floor(t);
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  }

  function drawTimeline() {
    const tl = $("timeline");
    const r = runSpans();
    tl.textContent = "";
    if (!r) {
      tl.hidden = true;
      return;
    }
    r.spans.forEach((s, i) => {
      const from = i === 0 ? 0 : s.from;
      const d = document.createElement("div");
      d.dataset.scene = String(s.scene);
      d.dataset.from = String(from);
      d.dataset.to = String(s.to);
      if (r.loop !== undefined && s.from >= r.loop) d.classList.add("loop");
      d.style.width = `${((s.to - from) / r.end) * 100}%`;
      d.textContent = `${s.scene} ${s.name}`;
      d.title =
        `scene ${s.scene}: ${s.name}, ${clock(from)} to ${clock(s.to)}` +
        (d.classList.contains("loop") ? " (then again and again)" : "");
      tl.appendChild(d);
    });
    tl.setAttribute("aria-valuemax", String(Math.round(r.end)));
    tl.hidden = false;
    showMoment(moment);
  }

  // The present moment on the timeline (demo2's loop comes round again past its end), and in
  // the address.
  function showMoment(t) {
    if (typeof t !== "number" || !Number.isFinite(t)) return;
    moment = t;
    const r = runSpans();
    if (phase === "running") setAddress(t, false); // a seek's way there is no moment to share
    if (!r) return;
    let at = t;
    if (r.loop !== undefined && at >= r.end) at = r.loop + ((at - r.loop) % (r.end - r.loop));
    at = Math.min(at, r.end);
    const tl = $("timeline");
    tl.style.setProperty("--now", `${(at / r.end) * 100}%`);
    tl.setAttribute("aria-valuenow", String(Math.floor(t)));
    tl.setAttribute("aria-valuetext", clock(t));
    for (const d of tl.children) {
      d.classList.toggle("current", at >= Number(d.dataset.from) && at < Number(d.dataset.to));
    }
  }

  // A click or tap: that moment, at once when a run goes, else as the start.
  $("timeline").addEventListener("click", (e) => {
    const r = runSpans();
    if (!r || hashMode || phase === "error" || phase === "loading") return;
    e.preventDefault();
    const box = $("timeline").getBoundingClientRect();
    const part = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
    const t = Math.min(Math.floor(part * r.end), Math.floor(r.end) - 1);
    if (live()) {
      restartAt(t);
      return;
    }
    setAddress(t, true);
    moment = t;
    start("space");
  });

  fetch("scenes.json")
    .then((response) => (response.ok ? response.json() : null))
    .then((json) => {
      scenes = json;
      drawTimeline();
    })
    .catch(() => {});

  newWorker();
})();
