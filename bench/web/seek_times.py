#!/usr/bin/python3
"""The page's seek times: demo2's address with t=60, 230 and 600, on the real clock with sound
(as a link opens it) and on the virtual clock without (hashes=1), in headless Chromium.

usage: bench/web/seek_times.py --site DIR [--moments 60,230,600]
Prints, per moment, the milliseconds from the start key to the moment reached
(window.morvalen.stats.seekMs).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "web"))
import browser_test  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--site", required=True)
    p.add_argument("--moments", default="60,230,600")
    args = p.parse_args()
    site = browser_test.Site(args.site)
    browser = browser_test.Browser()
    try:
        for t in (int(m) for m in args.moments.split(",")):
            real = browser_test.open_moment(browser, site, t, timeout=900)
            query = "?demo=2&clock=virtual&keys=0:space&t=%d&duration=%d&hashes=1" % (t, t + 1)
            browser_test.web_hashes(browser, site, query, 900)
            quiet = browser.js("window.morvalen.stats.seekMs")
            print("to %d s: %.1f s on the real clock with sound, %.1f s on the virtual clock"
                  % (t, real / 1000, quiet / 1000))
    finally:
        browser.close()
        site.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
