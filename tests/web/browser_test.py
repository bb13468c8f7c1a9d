#!/usr/bin/python3
"""The web edition in headless Chromium, against the desktop build.

Serves the web build's folder of static files from a local static server and drives Debian's
chromium through chromium-driver (python3-selenium). Each case is one ctest test:

  load        the page loads with no console error and shows the start screen
  start-key   a key on the start screen starts demo1; at a known emulated time the canvas shows
              the frame the desktop build shows then (same frame hash), on the virtual clock
  audio       on the real clock the sound runs: the audio context is running and the worklet
              has played non-silent samples once the music has started
  sound       on the real clock, the samples sent to the worklet (made by the chip on a Worker
              of its own) equal the desktop's recorded sound at the same samples: 4 s of
              demo1 from its start, and of demo2 after a seek (t) into its text scene
  picture     on the real clock the picture moves in every mode, the 1024 x 768 one's 92 Hz
              retraces too (demo2 from 231 s): frames are shown, and the page says the picture
              is behind the sound only when it is
  bad-params  bad URL parameters give their message, and nothing starts
  touch       a phone in landscape (touch emulated, 844 x 390): the picture uses the height; a
              tap starts; the on-screen Escape, s, t and space reach the program (space's
              "mem left N" shows in the page), fade while it runs and return at a touch
  restart     after the program ends by itself, and after Escape, the start screen returns
              without a page reload and starts the next run; Escape in full screen leaves full
              screen only, the next one ends the program
  file-url    opened from a file:// address, the page says it must be served, and how
  hashes      #frame-hashes of demo1's first 20 s and demo2's first 60 s equal the desktop's
              --frame-hashes for the same keys (scenes 2 and 0; 7, 2 and 0), and so do the
              first 8 s of demo1 started at each of its other scenes
  seek-hashes with t, #frame-hashes from the moment on equal the desktop's --start-at lines, in
              a text scene, the SVGA scene and demo2's repeated loop (and the desktop's seeked
              lines are its unseeked ones: tests/frontends)
  timeline    #timeline has a part per scene span in the program's order; a click on it seeks
              (state seeking, then running), the address follows (t=), the moment moves on;
              an address with t opens that moment (and prints the seeks' times, real clock)

usage: browser_test.py CASE --site DIR --demo1 EXE --demo2 EXE --data DIR --out DIR
Chromium is found as $MORVALEN_CHROMIUM, or chromium on PATH; its driver as
$MORVALEN_CHROMEDRIVER, or chromedriver on PATH.
"""

import argparse
import base64
import functools
import http.server
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains

# FNV-1a's offset basis and prime by width: 64 bits for the frame hashes, 32 for the page's
# sound check.
FNV = {64: (0xCBF29CE484222325, 0x100000001B3), 32: (0x811C9DC5, 0x01000193)}


def fnv1a(data, bits):
    h, prime = FNV[bits]
    mask = (1 << bits) - 1
    for b in data:
        h = ((h ^ b) * prime) & mask
    return h


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Site:
    """A plain static server on 127.0.0.1 for the folder, on a free port."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def find_program(env, name):
    path = os.environ.get(env) or shutil.which(name)
    if not path:
        raise Failure("%s not found (install it, or set %s)" % (name, env))
    return path


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="morvalen-chromium-")
        o = Options()
        o.binary_location = find_program("MORVALEN_CHROMIUM", "chromium")
        for a in ("--headless", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--user-data-dir=" + self.profile, "--window-size=1280,1000"):
            o.add_argument(a)
        if os.geteuid() == 0:
            o.add_argument("--no-sandbox")  # Chromium refuses to run as root otherwise
        o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(find_program("MORVALEN_CHROMEDRIVER", "chromedriver"))
        self.driver = webdriver.Chrome(service=service, options=o)
        self.log = []

    def get(self, url):
        self.driver.get(url)

    def js(self, expression):
        return self.driver.execute_script("return " + expression)

    def console(self):
        self.log += self.driver.get_log("browser")
        return self.log

    def wait(self, expression, seconds, what):
        end = time.time() + seconds
        while time.time() < end:
            if self.js(expression):
                return
            time.sleep(0.1)
        raise Failure("timed out after %d s waiting for %s" % (seconds, what))

    def key(self, keys):
        ActionChains(self.driver).send_keys(keys).perform()

    def canvas_rgb(self):
        url = self.js("document.getElementById('canvas').toDataURL('image/png')")
        picture = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGB")
        return picture

    def screenshot(self, path):
        self.driver.save_screenshot(path)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


def desktop_hashes(args, demo, options, name):
    path = os.path.join(args.out, name)
    exe = args.demo1 if demo == 1 else args.demo2
    cmd = [exe, "--data=" + args.data, "--clock=virtual", "--frame-hashes=" + path] + options
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
    check(r.returncode == 0, "%s failed (%d): %s" % (" ".join(cmd), r.returncode,
                                                     r.stderr.decode(errors="replace")))
    with open(path) as f:
        return f.read()


def console_errors(browser):
    return [e["message"] for e in browser.console() if e.get("level") == "SEVERE"]


# --------------------------------------------------------------------------------------------
# The cases


def case_load(args, site, browser):
    start = time.time()
    browser.get(site.url)
    browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
    loaded = time.time() - start
    check(browser.js("!document.getElementById('start').hidden"), "the start screen is hidden")
    check(browser.js("document.querySelector('input[name=demo]:checked').value") == "1",
          "demo1 is not the preselected program")
    check(browser.js("document.getElementById('scene').value") == "2",
          "demo1's start scene is not preselected as 2")
    browser.screenshot(os.path.join(args.out, "start-screen.png"))
    errors = console_errors(browser)
    check(not errors, "console errors on load: %s" % errors)
    print("start screen after %.2f s" % loaded)


def case_start_key(args, site, browser):
    seconds = 3
    browser.get(site.url + "?clock=virtual&duration=%d" % seconds)
    browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
    browser.key("x")  # the start key: a key the program only waits for
    browser.wait("document.body.dataset.state === 'ended'", 120, "the end of the run")
    picture = browser.canvas_rgb()
    picture.resize((960, 720), Image.NEAREST).save(os.path.join(args.out, "canvas-3s.png"))
    browser.screenshot(os.path.join(args.out, "page-3s.png"))
    desktop = desktop_hashes(args, 1, ["--keys=0:x", "--duration=%d" % seconds],
                             "desktop-demo1-3s.txt").splitlines()
    check(desktop, "the desktop run gave no frame hashes")
    check(picture.size == (320, 200), "the canvas is %dx%d, not mode 13h's 320x200" % picture.size)
    shown = "%016x" % fnv1a(picture.tobytes(), 64)
    last = desktop[-1].split()
    check(shown == last[1], "at %d s the canvas shows a frame hashing %s; the desktop's last "
          "retrace (%s) hashes %s" % (seconds, shown, last[0], last[1]))
    colours = len(set(picture.getdata()))
    check(colours > 16, "the frame has only %d colours: not the tunnel" % colours)
    errors = console_errors(browser)
    check(not errors, "console errors: %s" % errors)


def case_audio(args, site, browser):
    browser.get(site.url)
    browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
    browser.key(" ")
    browser.wait("window.morvalen.stats.framesShown > 10", 60, "frames on the real clock")
    # The music starts with the start key; its first notes sound within the first seconds.
    browser.wait("window.morvalen.stats.peak > 0.001", 30, "non-silent samples from the worklet")
    state = browser.js("window.morvalen.sound.context && window.morvalen.sound.context.state")
    check(state == "running", "the audio context is %r, not running" % state)
    played = browser.js("window.morvalen.stats.played")
    check(played > 0, "the worklet has played no samples")
    browser.screenshot(os.path.join(args.out, "page-real-time.png"))
    errors = console_errors(browser)
    check(not errors, "console errors: %s" % errors)
    print("peak %.3f after %d samples" % (browser.js("window.morvalen.stats.peak"), played))


def desktop_sound(args, demo, start, seconds, name):
    """The desktop's recorded sound from `start` (whole seconds) for `seconds`: 16-bit stereo
    frames, as bytes, the first one at sample start * 48000."""
    folder = os.path.join(args.out, name)
    shutil.rmtree(folder, ignore_errors=True)
    exe = args.demo1 if demo == 1 else args.demo2
    cmd = [exe, "--data=" + args.data, "--headless", "--keys=0:space", "--record=" + folder,
           "--record-from=%d" % start, "--duration=%d" % (start + seconds)]
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
    check(r.returncode == 0, "%s failed (%d): %s" % (" ".join(cmd), r.returncode,
                                                     r.stderr.decode(errors="replace")))
    with wave.open(os.path.join(folder, "audio.wav")) as w:
        check(w.getframerate() == 48000 and w.getnchannels() == 2 and w.getsampwidth() == 2,
              "the desktop's audio.wav is not 48 kHz 16-bit stereo")
        data = w.readframes(w.getnframes())
    shutil.rmtree(folder, ignore_errors=True)
    return data


def compare_sound(args, browser, demo, start, name):
    browser.wait("window.morvalen.stats.soundCheck && "
                 "window.morvalen.stats.soundCheck.frames >= 4 * 48000", 120,
                 "4 s of sound sent to the worklet")
    c = browser.js("window.morvalen.stats.soundCheck")
    desktop = desktop_sound(args, demo, start, 6, name)
    at = (c["from"] - start * 48000) * 4
    check(at >= 0 and at + c["frames"] * 4 <= len(desktop),
          "the page's sound from sample %d is not within the desktop's recording" % c["from"])
    want = fnv1a(desktop[at:at + c["frames"] * 4], 32)
    check(c["hash"] == want, "%s: the page's %d sound frames from sample %d hash %08x, the "
          "desktop's %08x" % (name, c["frames"], c["from"], c["hash"], want))
    print("%s: %d frames from sample %d equal the desktop's" % (name, c["frames"], c["from"]))
    return c["from"]


def case_sound(args, site, browser):
    browser.get(site.url)
    browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
    browser.key(" ")
    compare_sound(args, browser, 1, 0, "sound-demo1")
    check(browser.js("window.morvalen.stats.chipWorker") is True,
          "the sound chip does not run on a Worker of its own")
    # A seek: the chip's sound after the moment is the unseeked run's.
    t = 50
    open_moment(browser, site, t)
    first = compare_sound(args, browser, 2, t, "sound-demo2-seeked")
    check(first == t * 48000 + 480,
          "after the seek to %d s the sound starts at sample %d, not at the moment" % (t, first - 480))
    errors = console_errors(browser)
    check(not errors, "console errors: %s" % errors)


def case_picture(args, site, browser):
    for query, what in (("?demo=1&scene=7", "mode 13h, 70 Hz"), ("?demo=1&scene=0", "text mode"),
                        ("?demo=2&t=231", "1024 x 768, 92 Hz")):
        browser.get(site.url + query)
        browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
        browser.key(" ")
        browser.wait("document.body.dataset.state === 'running'", 120, "the run")
        browser.wait("window.morvalen.stats.played > 0", 30, "the sound")
        time.sleep(1)
        # The display's frames meanwhile: a retrace rate above the display's cannot all be shown.
        browser.js("(() => { window.displayFrames = 0; (function tick() { window.displayFrames++; "
                   "requestAnimationFrame(tick); })(); return 0; })()")
        s0 = browser.js("window.morvalen.stats")
        time.sleep(3)
        s1 = browser.js("window.morvalen.stats")
        display = browser.js("window.displayFrames")
        shown = s1["framesShown"] - s0["framesShown"]
        retraces = s1["frames"] - s0["frames"]
        # A run keeps up here: every display frame shows a new retrace, but for a few.
        check(retraces > 150 and display > 100 and shown >= min(retraces, display) * 0.8,
              "%s: %d of %d retraces shown in 3 s (%d display frames)"
              % (what, shown, retraces, display))
        check(s1["framesBehind"] == s0["framesBehind"],
              "%s: %d retraces not drawn for the sound's sake while keeping up"
              % (what, s1["framesBehind"] - s0["framesBehind"]))
        print("%s: %d of %d retraces shown in 3 s (%d display frames)" % (what, shown, retraces, display))


BAD_PARAMS = [
    ("?demo=3", "demo: expected 1 or 2, got \"3\""),
    ("?demo=2&scene=4", "scene: only demo1 takes a start scene"),
    ("?clock=fast", "clock: expected real or virtual, got \"fast\""),
    ("?keys=5:nokey", "keys: expected MS:KEY"),
    ("?duration=-2", "duration: expected a positive number of seconds"),
    ("?hashes=1&clock=real", "hashes: frame hashes are taken on the virtual clock"),
    ("?t=-5", "t: expected seconds from 0 to 1000000, or M:SS, got \"-5\""),
    ("?t=400", "t: 400 s is past the end of demo1, which ends by itself after about 329 s"),
    ("?%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E=1", "unknown parameter \"<img src=x"),
]


def case_bad_params(args, site, browser):
    for query, message in BAD_PARAMS:
        browser.get(site.url + query)
        browser.wait("document.body.dataset.state === 'error'", 60, "the message for " + query)
        text = browser.js("document.getElementById('message').textContent")
        check(message in text, "%s: the page says %r, not %r" % (query, text, message))
        check(browser.js("document.getElementById('message').children.length") == 0,
              "%s: the message is not plain text" % query)
        check(browser.js("document.getElementById('start').hidden"),
              "%s: the start screen is shown" % query)
        time.sleep(0.3)
        check(browser.js("window.morvalen.stats.framesShown") == 0,
              "%s: frames were shown: something started" % query)
        check(browser.js("document.getElementById('frame-hashes').textContent") == "",
              "%s: frame hashes were listed" % query)
    browser.screenshot(os.path.join(args.out, "bad-params.png"))


def web_hashes(browser, site, query, seconds):
    start = time.time()
    browser.get(site.url + query)
    browser.wait("document.getElementById('frame-hashes').dataset.done === '1'", seconds,
                 "the end of " + query)
    print("%s: %.1f s in the browser" % (query, time.time() - start))
    return browser.js("document.getElementById('frame-hashes').textContent")


def compare_hashes(name, desktop, web):
    d, w = desktop.splitlines(), web.splitlines()
    differ = [a.split()[0] for a, b in zip(d, w) if a != b]
    check(len(d) > 0, "%s: the desktop gave no hashes" % name)
    check(not differ and len(d) == len(w),
          "%s: %d retraces on the desktop, %d in the page; %d of the compared differ, first "
          "at retrace %s" % (name, len(d), len(w), len(differ), differ[0] if differ else "-"))
    print("%s: %d retraces equal" % (name, len(d)))


def case_hashes(args, site, browser):
    runs = [
        (1, "keys=0:space&duration=20", ["--keys=0:space", "--duration=20"]),
        (2, "keys=0:space&duration=60", ["--keys=0:space", "--duration=60"]),
    ]
    # The first seconds of demo1's every other scene: the flat filler, the 3D renderer, the
    # curve and the pictures, each with the arithmetic it does.
    for scene in (1, 3, 4, 5, 6, 7):
        runs.append((1, "scene=%d&keys=0:space&duration=8" % scene,
                     ["--keys=0:space", "--duration=8", str(scene)]))
    for i, (demo, query, options) in enumerate(runs):
        name = "demo%d %s" % (demo, query)
        desktop = desktop_hashes(args, demo, options, "desktop-%d.txt" % i)
        web = web_hashes(browser, site, "?demo=%d&clock=virtual&%s&hashes=1" % (demo, query), 300)
        with open(os.path.join(args.out, "web-%d.txt" % i), "w") as f:
            f.write(web)
        compare_hashes(name, desktop, web)
    errors = console_errors(browser)
    check(not errors, "console errors: %s" % errors)


def case_seek_hashes(args, site, browser):
    for t in ("60", "240.5", "335"):
        end = "%g" % (float(t) + 2)
        options = ["--keys=0:space", "--start-at=" + t, "--duration=" + end]
        desktop = desktop_hashes(args, 2, options, "desktop-seek-%s.txt" % t)
        query = "?demo=2&clock=virtual&keys=0:space&t=%s&duration=%s&hashes=1" % (t, end)
        web = web_hashes(browser, site, query, 600)
        with open(os.path.join(args.out, "web-seek-%s.txt" % t), "w") as f:
            f.write(web)
        compare_hashes("demo2 from %s s" % t, desktop, web)
        print("the page's seek to %s s (virtual clock, no sound): %.0f ms"
              % (t, browser.js("window.morvalen.stats.seekMs")))
    errors = console_errors(browser)
    check(not errors, "console errors: %s" % errors)


def cdp(browser, method, params=None):
    return browser.driver.execute_cdp_cmd(method, params or {})


def tap(browser, selector):
    """A touch on the middle of the element, as a finger gives it."""
    r = browser.js("(() => { const r = document.querySelector(%r).getBoundingClientRect(); "
                   "return [r.left + r.width / 2, r.top + r.height / 2]; })()" % selector)
    point = [{"x": r[0], "y": r[1]}]
    cdp(browser, "Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": point})
    cdp(browser, "Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})


def controls_state(browser):
    return browser.js("(() => { const c = document.getElementById('controls'); "
                      "return c.hidden ? 'hidden' : c.classList.contains('faded') ? 'faded' "
                      ": 'shown'; })()")


def case_touch(args, site, browser):
    cdp(browser, "Emulation.setDeviceMetricsOverride",
        {"width": 844, "height": 390, "deviceScaleFactor": 1, "mobile": True})
    cdp(browser, "Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
    browser.get(site.url)
    browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
    check(controls_state(browser) == "hidden", "the on-screen keys show on the start screen")
    tap(browser, "#start-button")
    browser.wait("document.body.dataset.state === 'running'", 10, "the tap to start")
    size = browser.js("(() => { const r = document.getElementById('canvas')"
                      ".getBoundingClientRect(); return [r.width, r.height]; })()")
    check(size[1] >= 385 and abs(size[0] / size[1] - 4 / 3) < 0.01,
          "in landscape the picture is %.0f x %.0f of 844 x 390" % tuple(size))
    keys = browser.js("Array.from(document.querySelectorAll('#controls button[data-key]'))"
                      ".map(b => b.dataset.key)")
    check(sorted(keys) == sorted(["Escape", "s", "t", " "]), "the on-screen keys are %r" % keys)
    check(controls_state(browser) == "shown", "the on-screen keys do not show after the tap")
    browser.wait("window.morvalen.stats.framesShown > 20", 30, "frames")
    browser.screenshot(os.path.join(args.out, "phone-landscape.png"))
    tap(browser, "#controls button[data-key=' ']")
    browser.wait("/mem left \\d+/.test(document.getElementById('console').textContent)", 10,
                 "space's \"mem left N\" in the page")
    for key in ("s", "t"):
        tap(browser, "#controls button[data-key=%r]" % key)
    browser.wait("document.getElementById('controls').classList.contains('faded')", 10,
                 "the on-screen keys to fade")
    check(browser.js("getComputedStyle(document.getElementById('controls')).pointerEvents")
          == "none", "the faded keys still take touches")
    tap(browser, "#canvas")
    check(controls_state(browser) == "shown", "a touch does not bring the on-screen keys back")
    check(browser.js("document.body.dataset.state") == "running", "s, t or a touch ended the run")
    tap(browser, "#controls button[data-key='Escape']")
    browser.wait("document.body.dataset.state === 'ended'", 10, "the on-screen Escape to end it")
    check(controls_state(browser) == "hidden", "the on-screen keys stay after the end")
    errors = console_errors(browser)
    check(not errors, "console errors: %s" % errors)


# demo2's scenes in the program's order: the first pass and one turn of the loop.
DEMO2_ORDER = ["7", "2", "0", "1", "3", "4", "5", "6", "0", "1", "3", "4", "5", "6"]


def timeline_spans(browser):
    return browser.js("[...document.getElementById('timeline').children].map("
                      "d => [d.dataset.scene, Number(d.dataset.from), Number(d.dataset.to)])")


def click_timeline_at(browser, seconds, end):
    browser.driver.execute_script(
        "const tl = document.getElementById('timeline'); const b = tl.getBoundingClientRect();"
        "tl.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: b.left + "
        "b.width * arguments[0] / arguments[1], clientY: b.top + b.height / 2}));",
        seconds + 0.5, end)


def open_moment(browser, site, t, timeout=300):
    """Opens demo2's address with t, starts it, and returns the seek's time in ms."""
    browser.get(site.url + "?demo=2&t=%d" % t)
    browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
    browser.wait("!document.getElementById('timeline').hidden", 30, "the timeline")
    browser.key(" ")
    browser.wait("document.body.dataset.state === 'seeking'", 10, "the seeking state")
    browser.wait("document.body.dataset.state === 'running'", timeout, "the moment %d s" % t)
    took = browser.js("window.morvalen.stats.seekMs")
    browser.wait("Number(document.getElementById('timeline').getAttribute('aria-valuenow')) >= %d"
                 % t, 30, "the timeline at %d s" % t)
    return took


def case_timeline(args, site, browser):
    browser.get(site.url + "?demo=2")
    browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
    browser.wait("!document.getElementById('timeline').hidden", 30, "the timeline")
    spans = timeline_spans(browser)
    check([s[0] for s in spans] == DEMO2_ORDER, "demo2's timeline shows %s" % spans)
    end = spans[-1][2]
    svga = spans[6]
    check(svga[0] == "5" and 229 < svga[1] < 232, "scene 5 spans %s" % svga)
    # Opening demo1's start scene 5 redraws it: the chain from there.
    browser.js("(() => { document.querySelector('input[name=demo][value=\"1\"]').click();"
               "const s = document.getElementById('scene'); s.value = '5';"
               "s.dispatchEvent(new Event('change')); return 0; })()")
    check([s[0] for s in timeline_spans(browser)] == ["5", "6", "7"],
          "demo1 from scene 5: %s" % timeline_spans(browser))
    browser.js("(() => { document.querySelector('input[name=demo][value=\"2\"]').click();"
               "return 0; })()")

    # Started, then a click into the text scene: seeking, then running there.
    browser.key(" ")
    browser.wait("window.morvalen.stats.framesShown > 5", 60, "frames on the real clock")
    text = spans[2]
    target = int(text[1] + 5)
    click_timeline_at(browser, target, end)
    browser.wait("document.body.dataset.state === 'seeking'", 10, "the seeking state")
    browser.wait("document.body.dataset.state === 'running'", 300, "the moment reached")
    took = browser.js("window.morvalen.stats.seekMs")
    address = browser.js("window.location.search")
    shared = re.search(r"[?&]t=(\d+)", address)
    check("demo=2" in address and shared and target <= int(shared.group(1)) <= target + 5,
          "after the click to %d s the address is %r" % (target, address))
    browser.wait("Number(document.getElementById('timeline').getAttribute('aria-valuenow')) > %d"
                 % (target + 1), 30, "the moment moving on")
    browser.wait("window.morvalen.stats.framesShown > 30", 30, "frames after the seek")
    # The sound plays on from the moment: the worklet counts its samples from power-on.
    browser.wait("window.morvalen.stats.played > %d" % (target * 48000), 30,
                 "the worklet playing from the moment")
    browser.wait("window.morvalen.stats.peak > 0.001", 30, "the music after the seek")
    current = browser.js("document.querySelector('#timeline > .current').dataset.scene")
    check(current == "0", "the current span is scene %s, not 0" % current)
    check(browser.js("document.getElementById('canvas').width") == 720,
          "the canvas is not the text mode's 720 wide after a seek into the text scene")
    browser.screenshot(os.path.join(args.out, "timeline-seeked.png"))
    print("click to scene 0 (%d s) on the real clock: %.0f ms" % (target, took))

    # The address opens its moment: a link with t, then the start key.
    t = int(text[1] + 2)
    took = open_moment(browser, site, t)
    print("link to %d s, real clock with sound: reached in %.0f ms" % (t, took))
    check(browser.js("window.location.search") .startswith("?demo=2&t="),
          "the address is %r while running" % browser.js("window.location.search"))
    errors = console_errors(browser)
    check(not errors, "console errors: %s" % errors)


def start_screen_shown(browser):
    return browser.js("!document.getElementById('start').hidden && "
                      "!document.getElementById('ended-text').hidden")


def case_restart(args, site, browser):
    browser.get(site.url + "?duration=2")
    browser.wait("document.body.dataset.state === 'start'", 60, "the start screen")
    browser.js("(window.notReloaded = true)")
    browser.key(" ")
    browser.wait("document.body.dataset.state === 'ended'", 30, "the end of a 2 s run")
    check(start_screen_shown(browser), "the start screen did not return after the end")
    text = browser.js("document.getElementById('ended-text').textContent")
    check("ended" in text, "the start screen says %r after the end" % text)
    # The next run, without a reload; its Escape while in full screen only leaves full screen.
    browser.key("x")
    browser.wait("document.body.dataset.state === 'running'", 10, "the second run")
    # (the next run's worker may still be loading: the start waits for it)
    browser.wait("window.morvalen.stats.runs === 2", 60, "the second run of the page to begin")
    check(browser.js("window.notReloaded === true"), "the page was reloaded")
    browser.wait("window.morvalen.stats.framesShown > 10", 30, "the second run's frames")
    browser.driver.find_element("id", "fullscreen").click()
    browser.wait("document.fullscreenElement !== null", 30, "full screen")
    browser.key("\ue00c")  # Escape
    browser.wait("document.fullscreenElement === null", 30, "Escape to leave full screen")
    time.sleep(1)
    check(browser.js("document.body.dataset.state") == "running",
          "Escape in full screen ended the program")
    browser.key("\ue00c")
    browser.wait("document.body.dataset.state === 'ended'", 30, "the next Escape to end it")
    check(start_screen_shown(browser), "the start screen did not return after Escape")
    check(browser.js("window.notReloaded === true"), "the page was reloaded")
    errors = console_errors(browser)
    check(not errors, "console errors: %s" % errors)


def case_file_url(args, site, browser):
    browser.get("file://" + os.path.abspath(os.path.join(args.site, "index.html")))
    browser.wait("document.body.dataset.state === 'error'", 10, "the file:// message")
    text = browser.js("document.getElementById('message').textContent")
    check("must be served" in text and "./web.sh" in text,
          "the file:// page says %r" % text)
    check(browser.js("document.getElementById('loading').hidden"), "it still says Loading")
    browser.screenshot(os.path.join(args.out, "file-url.png"))


CASES = {
    "seek-hashes": case_seek_hashes,
    "timeline": case_timeline,
    "load": case_load,
    "start-key": case_start_key,
    "audio": case_audio,
    "sound": case_sound,
    "picture": case_picture,
    "bad-params": case_bad_params,
    "hashes": case_hashes,
    "touch": case_touch,
    "restart": case_restart,
    "file-url": case_file_url,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--site", required=True)
    p.add_argument("--demo1", required=True)
    p.add_argument("--demo2", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    for f in ("index.html", "morvalen.js", "morvalen.wasm", "morvalen.data"):
        if not os.path.isfile(os.path.join(args.site, f)):
            print("no web build in %s (%s is missing): run ./web.sh --build-only" %
                  (args.site, f))
            return 1
    os.makedirs(args.out, exist_ok=True)
    site = Site(args.site)
    browser = None
    try:
        browser = Browser()
        CASES[args.case](args, site, browser)
    except Failure as e:
        print("FAILED: %s" % e)
        if browser:
            for entry in browser.console()[-20:]:
                print("  console: %s %s" % (entry.get("level"), entry.get("message")))
        return 1
    finally:
        if browser:
            browser.close()
        site.close()
    print("passed: %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
