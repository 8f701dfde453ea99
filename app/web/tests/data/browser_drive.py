#!/usr/bin/python3
"""Drives the web front's page in Debian's headless chromium over its
DevTools protocol, as a person would: clicks and keys on the canvas, the
side panel's buttons. Screenshots of each step go to the artefact folder.

Steps come as a JSON list (--steps FILE):
  {"open": true}                          open the address, wait for a frame
  {"click": [x, y]}                       a press and release at screen points
  {"keys": "text"}                        key presses ("\b" Backspace, "\n" Enter)
  {"device": "background"}                the side panel's button
  {"wait_pixel": [x, y, [r, g, b]], "timeout": s}  canvas pixel (screen points)
  {"wait_panel": "text", "timeout": s}    text in the side panel
  {"wait_link": "url"}                    a link in the panel to the url
  {"screenshot": "name"}                  <artefacts>/<name>.png
  {"sleep": s}                            time passing (an animation)
  {"eval": "script"}                      script run in the page (a stand-in)
Prints "step N ok" per step; exits 1 with the failing step on stderr.
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import time
import urllib.request

import websocket


class DevTools:
    def __init__(self, url):
        # Chromium refuses DevTools clients that send a web Origin.
        self.ws = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        my_id = self.next_id
        self.ws.send(json.dumps({"id": my_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == my_id:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: %s" % r["exceptionDetails"].get("text"))
        return r.get("result", {}).get("value")


def wait(pred, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def start_browser(port, profile):
    args = ["timeout", "300", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
            "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=%d" % port,
            "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-extensions", "about:blank"]
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def page_target():
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=2) as r:
                for t in json.load(r):
                    if t.get("type") == "page":
                        return t["webSocketDebuggerUrl"]
        except OSError:
            return None
        return None

    return proc, wait(page_target, 60, "chromium's DevTools")


# The canvas's point of a screen point, in the page's CSS pixels.
CANVAS_ORIGIN = """(() => {
  const c = document.getElementById('screen');
  const r = c.getBoundingClientRect();
  const s = getComputedStyle(c);
  const st = window.qelFront.state || {width: 320, height: 568};
  return [r.left + parseFloat(s.borderLeftWidth), r.top + parseFloat(s.borderTopWidth),
          c.clientWidth / st.width, c.clientHeight / st.height];
})()"""


def run(args):
    with open(args.steps) as f:
        steps = json.load(f)
    os.makedirs(args.artefacts, exist_ok=True)
    proc, target = start_browser(args.devtools_port, args.profile)
    try:
        dt = DevTools(target)
        dt.call("Page.enable")
        dt.call("Runtime.enable")
        dt.call("Emulation.setDeviceMetricsOverride", width=900, height=700, deviceScaleFactor=1, mobile=False)
        for n, step in enumerate(steps, 1):
            try:
                do_step(dt, step, args)
            except Exception as e:  # the step that failed, for the caller
                sys.stderr.write("step %d %s failed: %s\n" % (n, json.dumps(step), e))
                try:
                    shot(dt, args.artefacts, "failed-step-%d" % n)
                except Exception:
                    pass
                return 1
            print("step %d ok" % n, flush=True)
        return 0
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def shot(dt, folder, name):
    data = dt.call("Page.captureScreenshot", format="png")["data"]
    with open(os.path.join(folder, name + ".png"), "wb") as f:
        f.write(base64.b64decode(data))


def to_css(dt, x, y):
    left, top, sx, sy = dt.evaluate(CANVAS_ORIGIN)
    return left + x * sx, top + y * sy


def do_step(dt, step, args):
    timeout = step.get("timeout", 20)
    if "open" in step:
        dt.call("Page.navigate", url=args.address)
        wait(lambda: dt.evaluate("!!(window.qelFront && window.qelFront.frames > 0 && window.qelFront.state)"),
             timeout, "the first frame")
    elif "click" in step:
        x, y = to_css(dt, *step["click"])
        for kind in ("mousePressed", "mouseReleased"):
            dt.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)
    elif "keys" in step:
        for ch in step["keys"]:
            if ch == "\b":
                key = {"key": "Backspace", "code": "Backspace", "windowsVirtualKeyCode": 8}
            elif ch == "\n":
                key = {"key": "Enter", "code": "Enter", "windowsVirtualKeyCode": 13}
            else:
                key = {"key": ch, "text": ch}
            dt.call("Input.dispatchKeyEvent", type="keyDown", **key)
            dt.call("Input.dispatchKeyEvent", type="keyUp", **{k: v for k, v in key.items() if k != "text"})
    elif "device" in step:
        # A real click on the panel's button.
        rect = dt.evaluate("(() => { const r = document.querySelector('[data-device=\"%s\"]')"
                           ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()"
                           % step["device"])
        for kind in ("mousePressed", "mouseReleased"):
            dt.call("Input.dispatchMouseEvent", type=kind, x=rect[0], y=rect[1], button="left", clickCount=1)
    elif "wait_pixel" in step:
        x, y, rgb = step["wait_pixel"]
        expr = ("(() => { const c = document.getElementById('screen'); const s = window.qelFront.state;"
                " const k = c.width / s.width; const d = c.getContext('2d').getImageData(%f * k, %f * k, 1, 1).data;"
                " return [d[0], d[1], d[2]]; })()" % (x, y))
        tol = step.get("tolerance", 8)
        last = []

        def matches():
            px = dt.evaluate(expr)
            last[:] = [px]
            return all(abs(a - b) <= tol for a, b in zip(px, rgb))
        try:
            wait(matches, timeout, "pixel %s" % rgb)
        except RuntimeError:
            # What the page had: frames drawn, the age of the last, the
            # canvas against the screen's size in points.
            seen = dt.evaluate("(() => { const f = window.qelFront, c = document.getElementById('screen');"
                               " return 'frames ' + f.frames + ', last ' + Math.round(performance.now() -"
                               " f.lastFrameAt) + ' ms ago, canvas ' + c.width + 'x' + c.height + ', screen ' +"
                               " f.state.width + 'x' + f.state.height; })()")
            raise RuntimeError("pixel at (%s, %s) is %s, not %s (%s)" % (x, y, last[0] if last else "?", rgb, seen))
    elif "wait_panel" in step:
        text = step["wait_panel"]
        wait(lambda: text in dt.evaluate("document.getElementById('panel').textContent"), timeout,
             "'%s' in the panel" % text)
    elif "wait_link" in step:
        url = step["wait_link"]
        wait(lambda: dt.evaluate("Array.from(document.querySelectorAll('#urls a')).some(a => a.href === %s"
                                 " && a.rel === 'noopener noreferrer')" % json.dumps(url)),
             timeout, "a link to " + url)
    elif "eval" in step:
        dt.evaluate(step["eval"])
    elif "sleep" in step:
        time.sleep(step["sleep"])
    elif "screenshot" in step:
        shot(dt, args.artefacts, step["screenshot"])
    else:
        raise RuntimeError("unknown step")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--devtools-port", type=int, required=True)
    p.add_argument("--profile", required=True)
    p.add_argument("--address", required=True)
    p.add_argument("--steps", required=True)
    p.add_argument("--artefacts", required=True)
    sys.exit(run(p.parse_args()))


if __name__ == "__main__":
    main()
