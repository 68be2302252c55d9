#!/usr/bin/env python3
"""The gallery in a real browser.

Makes pictures with samplepage and TIFF2Vor, a batch report with refused and
failed pages, and a gallery of them with picinspect; then loads index.html
and a picture's page from the file system in headless chromium and asks the
browser's own DOM, through the DevTools protocol on a pipe (standard library
only), that:
  - every thumbnail and level image has loaded, at its level's width and
    length as picinspect info gives them;
  - the tiles link to the right pages (a real mouse click on one);
  - the report's refused and failed pages are listed with their messages,
    and an unreadable picture's tile says what picinspect check says;
  - the level buttons and keys step through levels 1 to 4.
Screenshots of the index and of each level are kept in --artifacts.

usage: gallery_browser_test.py --picinspect P --samplepage S --tiff2vor T
                               --vorsetup V --artifacts DIR
"""

import argparse
import base64
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77  # the exit code CTest counts as a skipped test
import time

TIMEOUT = 60  # seconds for any one answer of the browser

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def level_sizes(picinspect, picture):
    """{level: (width, length)} from picinspect info."""
    out = run([picinspect, "info", picture]).stdout
    return {int(k): (int(w), int(h))
            for k, w, h in re.findall(r"^level (\d): (\d+) x (\d+) pixels", out, re.M)}


class Browser:
    """Headless chromium driven through --remote-debugging-pipe: requests
    and answers are JSON texts ended by a NUL, on the child's fds 3 and 4."""

    def __init__(self, profile):
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def wire():
            # Move both ends clear of 3 and 4 first, then into place.
            import fcntl
            a = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)
            b = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
            os.dup2(a, 3)
            os.dup2(b, 4)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
                 "--user-data-dir=" + profile, "--remote-debugging-pipe",
                 "--window-size=1200,900"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        exe = shutil.which("chromium")
        self.proc = subprocess.Popen([exe] + flags + ["about:blank"], preexec_fn=wire,
                                     close_fds=False, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1200, "height": 900, "deviceScaleFactor": 1, "mobile": False},
                  session=True)

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_child], [], [], left)[0]:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self.from_child, 1 << 20)
            if not chunk:
                raise EOFError("the browser ended")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.to_child, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        while True:
            m = self._read_message(deadline)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(method + ": " + json.dumps(m["error"]))
                return m.get("result", {})
            if "method" in m:
                self.events.append(m)

    def wait_event(self, method):
        deadline = time.monotonic() + TIMEOUT
        while True:
            for i, e in enumerate(self.events):
                if e["method"] == method:
                    del self.events[i]
                    return e
            self.events.append(self._read_message(deadline))

    def navigate(self, url):
        self.events.clear()
        self.call("Page.navigate", {"url": url}, session=True)
        self.wait_event("Page.loadEventFired")

    def evaluate(self, script):
        r = self.call("Runtime.evaluate", {"expression": script, "awaitPromise": True,
                                           "returnByValue": True}, session=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: " + json.dumps(r["exceptionDetails"]))
        return r["result"].get("value")

    def click(self, selector):
        """A real left click at the middle of the element."""
        box = self.evaluate("(() => { const r = document.querySelector(%s)"
                            ".getBoundingClientRect(); return [r.x + r.width / 2, "
                            "r.y + r.height / 2]; })()" % json.dumps(selector))
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1},
                      session=True)

    def key(self, key, code, keycode, text=None):
        down = {"type": "keyDown", "key": key, "code": code, "windowsVirtualKeyCode": keycode}
        if text:
            down["text"] = text
        self.call("Input.dispatchKeyEvent", down, session=True)
        self.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": code,
                                             "windowsVirtualKeyCode": keycode}, session=True)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"}, session=True)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_child)
        os.close(self.from_child)


# Resolves once every image of the document has loaded or failed; gives what
# each shows.
IMAGES = """new Promise(done => {
  const all = Array.from(document.images);
  const wait = all.map(i => i.complete ? null : new Promise(r => {
      i.addEventListener('load', r); i.addEventListener('error', r); }));
  Promise.all(wait).then(() => done(all.map(i => ({
      src: i.getAttribute('src'), cls: i.className, level: i.dataset.level || null,
      naturalWidth: i.naturalWidth, naturalHeight: i.naturalHeight,
      hidden: i.hidden, shownWidth: i.offsetWidth}))));
})"""

INDEX = """({
  title: document.querySelector('h1').textContent,
  tiles: Array.from(document.querySelectorAll('.tile')).map(t => ({
      name: t.querySelector('.name').textContent,
      href: t.querySelector('a') ? t.querySelector('a').getAttribute('href') : null,
      unreadable: t.classList.contains('unreadable'),
      why: t.querySelector('.why') ? t.querySelector('.why').textContent : null})),
  failures: Array.from(document.querySelectorAll('#failures tr.failure')).map(r => ({
      input: r.querySelector('.input').textContent, page: r.querySelector('.page').textContent,
      status: r.querySelector('.status').textContent,
      message: r.querySelector('.message').textContent})),
  external: Array.from(document.querySelectorAll('[src],[href]')).map(e =>
      e.getAttribute('src') || e.getAttribute('href')).filter(u => /^[a-z]+:/i.test(u))
})"""

SHOWN = """(() => {
  const shown = Array.from(document.querySelectorAll('img.level'))
      .filter(i => !i.hidden && i.offsetWidth > 0).map(i => Number(i.dataset.level));
  return {shown: shown, level: document.body.dataset.level,
          pressed: Array.from(document.querySelectorAll('button[aria-pressed=true]'))
              .map(b => Number(b.dataset.level))};
})()"""


def main():
    ap = argparse.ArgumentParser()
    for name in ("picinspect", "samplepage", "tiff2vor", "vorsetup", "artifacts"):
        ap.add_argument("--" + name, required=True)
    a = ap.parse_args()
    if shutil.which("chromium") is None:
        print("skipped: chromium is not installed; scripts/setup.sh installs it")
        return SKIPPED
    os.makedirs(a.artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="gallery-browser-")
    # The product folder's name must fit the setup's 28 characters.
    product = tempfile.mkdtemp(prefix="zv", dir="/tmp")
    browser = None
    try:
        run([a.vorsetup, "create", product])
        pages = {"letter": [], "small": ["--width", "1200", "--length", "900", "--seed", "5"]}
        report = []
        for name, options in pages.items():
            run([a.samplepage, os.path.join(work, name + ".tif")] + options)
            run([a.tiff2vor, name + ".tif", name + ".pic"], cwd=work,
                env=dict(os.environ, ZV=product))
            report.append({"input": name + ".tif", "page": 1, "output": name + ".pic",
                           "status": "converted", "message": "", "width": 0, "length": 0,
                           "ms": 1})
        report.insert(1, {"input": "color.tif", "page": 2, "output": None, "status": "refused",
                          "message": "Cannot read the TIFF file: BitsPerSample is 8",
                          "width": 0, "length": 0, "ms": 0})
        report.append({"input": "big.tif", "page": 3, "output": "big.pic", "status": "failed",
                       "message": "cannot write big.pic: No space left on device",
                       "width": 0, "length": 0, "ms": 4})
        # Written in the order the pages ended, not the batch's order.
        report.reverse()
        with open(os.path.join(work, "report.jsonl"), "w") as f:
            f.write("".join(json.dumps(line) + "\n" for line in report))
        with open(os.path.join(work, "broken.pic"), "wb") as f:
            f.write(b"II*\0\x08\0\0\0")
        made = subprocess.run([a.picinspect, "gallery", "site", "--report", "report.jsonl",
                               "broken.pic"], cwd=work, capture_output=True, text=True)
        check(made.returncode == 1, "gallery with an unreadable picture exits 1, not %d (%s)"
              % (made.returncode, made.stderr))
        broken_why = subprocess.run([a.picinspect, "check", "broken.pic"], cwd=work,
                                    capture_output=True, text=True).stdout.strip()
        sizes = {n: level_sizes(a.picinspect, os.path.join(work, n + ".pic")) for n in pages}
        site = os.path.join(work, "site")

        browser = Browser(os.path.join(work, "profile"))

        # ---- index.html
        browser.navigate("file://" + os.path.join(site, "index.html"))
        images = browser.evaluate(IMAGES)
        index = browser.evaluate(INDEX)
        browser.screenshot(os.path.join(a.artifacts, "index.png"))
        check(index["title"] == "3 pictures", "index title: %r" % index["title"])
        check([t["name"] for t in index["tiles"]] == ["letter.pic", "small.pic", "broken.pic"],
              "tiles in (input, page) order, then the listed pictures: %r" % index["tiles"])
        headings = browser.evaluate(
            "Array.from(document.querySelectorAll('h2.input')).map(h => h.textContent)")
        check(headings == ["letter.tif", "small.tif"], "a heading per input: %r" % headings)
        check([t["href"] for t in index["tiles"]] == ["letter.html", "small.html", None],
              "tile links: %r" % [t["href"] for t in index["tiles"]])
        check(index["tiles"][2]["unreadable"] and broken_why
              and broken_why in index["tiles"][2]["why"],
              "the unreadable tile says %r: %r" % (broken_why, index["tiles"][2]))
        check(index["failures"] == [
            {"input": "big.tif", "page": "3", "status": "failed",
             "message": "cannot write big.pic: No space left on device"},
            {"input": "color.tif", "page": "2", "status": "refused",
             "message": "Cannot read the TIFF file: BitsPerSample is 8"}],
            "failures listed: %r" % index["failures"])
        check(index["external"] == [], "nothing from outside: %r" % index["external"])
        check(len(images) == 2, "two thumbnails: %r" % images)
        for name, img in zip(pages, images):
            w, h = sizes[name][5]
            check(img["src"] == name + "-level5.png" and img["naturalWidth"] == w
                  and img["naturalHeight"] == h,
                  "%s thumbnail is level 5 at %d x %d: %r" % (name, w, h, img))

        # ---- a tile's link, clicked, leads to its page
        browser.events.clear()
        browser.click('a[href="small.html"]')
        browser.wait_event("Page.loadEventFired")
        landed = browser.evaluate("[location.pathname.split('/').pop(), "
                                  "document.querySelector('h1').textContent]")
        check(landed == ["small.html", "small.pic"], "the small tile leads to %r" % landed)

        # ---- each picture's page: its four levels, then the buttons and keys
        for name in pages:
            browser.navigate("file://" + os.path.join(site, name + ".html"))
            images = browser.evaluate(IMAGES)
            check(sorted(int(i["level"]) for i in images) == [1, 2, 3, 4],
                  "%s page holds levels 1 to 4: %r" % (name, images))
            for img in images:
                w, h = sizes[name][int(img["level"])]
                check(img["naturalWidth"] == w and img["naturalHeight"] == h,
                      "%s level %s at %d x %d: %r" % (name, img["level"], w, h, img))
            facts = browser.evaluate("document.querySelector('#sizes').textContent")
            w0, h0 = sizes[name][0]
            check("%d \u00d7 %d" % (w0, h0) in facts, "%s sizes table: %r" % (name, facts))

        def expect(level, how):
            s = browser.evaluate(SHOWN)
            check(s["shown"] == [level] and s["level"] == str(level) and s["pressed"] == [level],
                  "after %s level %d alone is shown: %r" % (how, level, s))

        # Opens at the largest level that fits the window at its own pixels.
        opened = browser.evaluate("""(() => {
          const img = Array.from(document.querySelectorAll('img.level')).find(i => !i.hidden);
          const r = img.getBoundingClientRect();
          return {level: Number(img.dataset.level), right: r.right, bottom: r.bottom,
                  top: r.top, width: img.clientWidth, w: window.innerWidth, h: window.innerHeight};
        })()""")
        level = opened["level"]
        check(opened["right"] <= opened["w"] and opened["bottom"] <= opened["h"]
              and opened["width"] == sizes["small"][level][0],
              "the level it opens at fits the window at its own pixels: %r" % opened)
        if level > 1:
            w, h = sizes["small"][level - 1]
            check(w > opened["w"] - 24 or opened["top"] + h > opened["h"] - 24,
                  "level %d would not have fitted: %r" % (level - 1, opened))
        expect(level, "loading")
        browser.screenshot(os.path.join(a.artifacts, "page-opened.png"))
        for level in (4, 2, 1):
            browser.click('button[data-level="%d"]' % level)
            expect(level, "the Level %d button" % level)
            browser.screenshot(os.path.join(a.artifacts, "page-level%d.png" % level))
        browser.key("ArrowLeft", "ArrowLeft", 37)
        expect(1, "the left arrow at level 1")
        for level in (2, 3, 4):
            browser.key("ArrowRight", "ArrowRight", 39)
            expect(level, "the right arrow")
        browser.key("ArrowRight", "ArrowRight", 39)
        expect(4, "the right arrow at level 4")
        browser.key("ArrowLeft", "ArrowLeft", 37)
        expect(3, "the left arrow")
        browser.key("2", "Digit2", 50, "2")
        expect(2, "the key 2")
        browser.key("+", "Equal", 187, "+")
        expect(1, "the key +")
        browser.key("-", "Minus", 189, "-")
        expect(2, "the key -")
        browser.click("#next")
        expect(3, "the farther button")
        browser.click("#previous")
        expect(2, "the closer button")
        # PageUp and PageDown, and the links, go from picture to picture.
        def landed_on():
            return browser.evaluate("location.pathname.split('/').pop()")
        browser.events.clear()
        browser.key("PageUp", "PageUp", 33)
        browser.wait_event("Page.loadEventFired")
        check(landed_on() == "letter.html", "PageUp leads to the previous picture: %r" % landed_on())
        nav = browser.evaluate("[document.querySelector('#previous-picture').tagName, "
                               "document.querySelector('#next-picture').getAttribute('href')]")
        check(nav == ["SPAN", "small.html"], "the first picture's links: %r" % nav)
        browser.events.clear()
        browser.key("PageDown", "PageDown", 34)
        browser.wait_event("Page.loadEventFired")
        check(landed_on() == "small.html", "PageDown leads to the next picture: %r" % landed_on())
        browser.events.clear()
        browser.click("#previous-picture")
        browser.wait_event("Page.loadEventFired")
        check(landed_on() == "letter.html", "the previous picture link: %r" % landed_on())
        browser.events.clear()
        browser.click("#next-picture")
        browser.wait_event("Page.loadEventFired")
        check(landed_on() == "small.html", "the next picture link: %r" % landed_on())
        browser.events.clear()
        browser.click("#all")
        browser.wait_event("Page.loadEventFired")
        back = browser.evaluate("location.pathname.split('/').pop()")
        check(back == "index.html", "All pictures leads back to the index: %r" % back)
    finally:
        if browser is not None:
            browser.close()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(product, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed; screenshots in " + a.artifacts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
