#!/usr/bin/python3
"""The live view of glintraven_virtual in a real browser.

Debian's chromium, headless, driven through Debian's chromedriver by Selenium, watches
glintraven_virtual --serve while real programs play on the virtual GlintRaven. Run
inside a network namespace that has only loopback (in_loopback_namespace.sh).

Usage: live_view_test.py --bin-dir DIR --ilda-dir DIR --wire-sample PROGRAM [unittest options]
"""
import argparse
import io
import math
import os
import re
import signal
import subprocess
import sys
import time
import unittest

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
BIN_DIR = None
ILDA_DIR = None
WIRE_SAMPLE = None


class tool_run:
    """glintraven_virtual --serve 127.0.0.1:0 OPTIONS -- sh -c PIPELINE, its URL read from
    its standard error, its report from its standard output."""

    def __init__(self, pipeline, options=()):
        env = dict(os.environ, PATH=BIN_DIR + ":" + os.environ["PATH"])
        self.process = subprocess.Popen(
            [os.path.join(BIN_DIR, "glintraven_virtual"), "--serve", "127.0.0.1:0", *options,
             "--", "sh", "-c", pipeline],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
            start_new_session=True)
        self.url = None
        deadline = time.monotonic() + 20
        while self.url is None and time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            found = re.search(r"live view: (http://127\.0\.0\.1:\d+/)", line)
            if found:
                self.url = found.group(1)
        if self.url is None:
            self.process.kill()
            raise AssertionError("glintraven_virtual printed no live view address")

    def interrupt(self):
        os.killpg(self.process.pid, signal.SIGINT)

    def finish(self, timeout=30):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, err

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.communicate()


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--window-size=1200,1000", "--disable-dev-shm-usage",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def canvas_image(driver, index=0):
    canvas = driver.find_elements(By.CSS_SELECTOR, "canvas")[index]
    return Image.open(io.BytesIO(canvas.screenshot_as_png)).convert("RGB")


def lit_pixels(image, threshold=60):
    """(x, y) of the pixels whose green is above `threshold` and clearly above red."""
    width, height = image.size
    data = image.load()
    return [(x, y) for y in range(height) for x in range(width)
            if data[x, y][1] > threshold and data[x, y][1] > data[x, y][0] + 30]


def grey_pixels(image):
    width, height = image.size
    data = image.load()
    return [(x, y) for y in range(height) for x in range(width)
            if data[x, y][0] > 25 and abs(data[x, y][0] - data[x, y][1]) < 12
            and abs(data[x, y][1] - data[x, y][2]) < 20]


def solve3(m, v):
    """The solution of the 3x3 system m·x = v (Cramer's rule)."""
    def det(a):
        return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1])
                - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
                + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]))
    whole = det(m)
    return [det([[v[r] if c == k else m[r][c] for c in range(3)] for r in range(3)]) / whole
            for k in range(3)]


def ring_fit(points):
    """Centre, mean radius, the radii's spread and the share of 36 angular sectors the
    points reach. The centre is the least-squares circle through the points (x² + y² +
    D·x + E·y + F = 0), not their mean: where the afterglow leaves one side of the ring
    brighter than the other, the lit pixels are not spread evenly round it."""
    sx = sum(p[0] for p in points)
    sy = sum(p[1] for p in points)
    sxx = sum(p[0] * p[0] for p in points)
    syy = sum(p[1] * p[1] for p in points)
    sxy = sum(p[0] * p[1] for p in points)
    sz = [p[0] * p[0] + p[1] * p[1] for p in points]
    d, e, _ = solve3([[sxx, sxy, sx], [sxy, syy, sy], [sx, sy, len(points)]],
                     [-sum(z * p[0] for z, p in zip(sz, points)),
                      -sum(z * p[1] for z, p in zip(sz, points)), -sum(sz)])
    cx, cy = -d / 2, -e / 2
    radii = [math.hypot(p[0] - cx, p[1] - cy) for p in points]
    mean = sum(radii) / len(radii)
    spread = math.sqrt(sum((r - mean) ** 2 for r in radii) / len(radii))
    sectors = {int((math.atan2(p[1] - cy, p[0] - cx) + math.pi) / (2 * math.pi) * 36) % 36
               for p in points}
    return (cx, cy), mean, spread, len(sectors) / 36


def poll(condition, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def figure(driver, panel, name):
    element = driver.find_elements(By.CSS_SELECTOR, f'.panel [data-figure="{name}"]')[panel]
    return element.text


def number(text):
    return int(text.replace(",", "").split("/")[0].strip())


CIRCLE = "glintraven_stdin_circlemaker | glintraven_stdin"


def require_real_ilda_files(test):
    """At the start of a test that reads the real ILDA files that CI keeps beside the
    checkout: without them the test is skipped with the reason, and fails under CI=true,
    where they must be there."""
    if os.path.exists(os.path.join(ILDA_DIR, "ilda-test-pattern.ild")):
        return
    if os.environ.get("CI") == "true":
        test.fail(f"no real ILDA files in {ILDA_DIR} (CI must have them)")
    test.skipTest(f"no real ILDA files in {ILDA_DIR}"
                  " (they are kept beside the checkout in ../shared/ilda)")


class live_view_test(unittest.TestCase):
    def setUp(self):
        self.runs = []
        self.driver = None

    def tearDown(self):
        if self.driver is not None:
            self.driver.quit()
        for run in self.runs:
            run.kill()

    def start(self, pipeline, options=()):
        run = tool_run(pipeline, options)
        self.runs.append(run)
        return run

    def open_page(self, url):
        if self.driver is None:
            self.driver = start_browser()
        self.driver.get(url)
        poll(lambda: self.driver.execute_script("return window.glintravenLive.connected"), 10)
        return self.driver

    def test_circle_appears_and_figures_move(self):
        run = self.start(CIRCLE)
        driver = self.open_page(run.url)
        # The circle: lit pixels all on one ring, all the way round.
        def ring():
            points = lit_pixels(canvas_image(driver))
            return points if len(points) > 500 else None
        points = poll(ring, 15)
        self.assertTrue(points, "no circle appeared")
        centre, radius, spread, coverage = ring_fit(points)
        width = driver.execute_script("return document.querySelector('canvas').clientWidth")
        self.assertGreater(radius, 0.4 * width)  # the circle spans the field
        self.assertLess(spread, 0.01 * radius)
        self.assertGreaterEqual(coverage, 35 / 36)
        self.assertLess(math.hypot(centre[0] - width / 2, centre[1] - width / 2), 0.03 * width)

        # The figures move: samples played grows at the circle's rate.
        self.assertEqual(number(figure(driver, 0, "rate")), 20000)
        first = number(figure(driver, 0, "played"))
        time.sleep(1.0)
        second = number(figure(driver, 0, "played"))
        self.assertGreater(second - first, 15000)
        self.assertLess(second - first, 25000)
        fill = figure(driver, 0, "fill")
        self.assertRegex(fill, r"^\d+ / 4096$")
        # Ctrl+C with a page open ends the command and reports as without one.
        run.interrupt()
        status, out, _ = run.finish()
        self.assertEqual(status, 130, out)  # the pipeline's status for SIGINT
        self.assertIn("command ended by signal 2 (Interrupt), status 130", out)
        self.assertRegex(out, r"live view http://127\.0\.0\.1:\d+/: pages 1,")

    def test_blanked_moves_appear_when_toggled(self):
        require_real_ilda_files(self)
        pattern = os.path.join(ILDA_DIR, "ilda-test-pattern.ild")
        run = self.start(f"glintraven_ilda -n 0 '{pattern}' | glintraven_stdin")
        driver = self.open_page(run.url)
        poll(lambda: len(lit_pixels(canvas_image(driver))) > 500, 15)
        time.sleep(0.5)
        live = "return window.glintravenLive.panels[0].blankedMovesDrawn"
        self.assertEqual(driver.execute_script(live), 0)
        self.assertLess(len(grey_pixels(canvas_image(driver))), 20)
        driver.find_element(By.ID, "show-blanked").click()
        self.assertTrue(poll(lambda: driver.execute_script(live) > 100, 5))
        self.assertTrue(poll(lambda: len(grey_pixels(canvas_image(driver))) > 100, 5),
                        "no faint blanked moves drawn")
        driver.find_element(By.ID, "show-blanked").click()
        time.sleep(0.6)  # several afterglows
        self.assertLess(len(grey_pixels(canvas_image(driver))), 20)

    def test_a_dropped_frame_is_not_bridged_by_a_line(self):
        # Two frames of three lit points each, with the frame between them missing (as when
        # the server drops one for a page that is behind), on an idle device whose own
        # frames carry no points: each frame draws its two segments and nothing joins them.
        run = self.start("sleep 4")
        driver = self.open_page(run.url)
        poll(lambda: driver.execute_script("return window.glintravenLive.panels.length"), 10)
        drawn = driver.execute_script("""
            const live = window.glintravenLive;
            const frame = (number, x) => {
                const data = new ArrayBuffer(64 + 3 * 3 * 2);
                new Float64Array(data, 0, 8).set([0, number, 3, 20000, 0, 4096, 0, 0]);
                new Uint16Array(data, 64, 9).set([x, 1000, 65535, x, 30000, 65535,
                                                  x, 60000, 65535]);
                return data;
            };
            const before = live.panels[0].litPointsDrawn;
            live.receive(frame(1000000, 5000));
            live.receive(frame(1000002, 60000));
            return new Promise((resolve) => setTimeout(
                () => resolve(live.panels[0].litPointsDrawn - before), 300));
        """)
        self.assertEqual(drawn, 4)
        run.finish()

    def test_the_page_reads_what_the_server_writes(self):
        # The server's own encoder writes a hello and a frame; the page's decoder must read
        # back the values they were made from (fractions computed here, from the format).
        run = self.start("sleep 4")
        driver = self.open_page(run.url)
        poll(lambda: driver.execute_script("return window.glintravenLive.panels.length"), 10)
        serials = ["VGR000007", 'odd "serial" \\ here']
        hello = subprocess.run([WIRE_SAMPLE, "hello", "25", "50", *serials], check=True,
                               capture_output=True, text=True).stdout.strip()
        points = [(0.0, 1.0, 0.5), (0.25, -1.0, 0.0), (1.5, 0.2, 1.0)]
        figures = [30000, 1024, 4096, 3, 2 ** 40 + 5]
        frame_hex = subprocess.run(
            [WIRE_SAMPLE, "frame", "1", "77", *map(str, figures),
             *[f"{x},{y},{b}" for x, y, b in points]],
            check=True, capture_output=True, text=True).stdout.strip()
        decoded = driver.execute_script("""
            const live = window.glintravenLive;
            live.receiveText(arguments[0]);
            const data = new Uint8Array(arguments[1]).buffer;
            const d = live.decode(data);
            live.receive(data);
            return {titles: [...document.querySelectorAll('.panel h2')].map((e) => e.textContent),
                    afterglow: live.afterglowMs, device: d.device, frame: d.frame,
                    figures: d.figures, points: Array.from(d.points)};
        """, hello, list(bytes.fromhex(frame_hex)))
        self.assertEqual(decoded["titles"], serials)
        self.assertEqual(decoded["afterglow"], 25)
        self.assertEqual(decoded["device"], 1)
        self.assertEqual(decoded["frame"], 77)
        self.assertEqual(decoded["figures"], {"rate": 30000, "fill": 1024, "capacity": 4096,
                                              "underruns": 3, "played": 2 ** 40 + 5})
        fraction = lambda v: round(min(max(v, 0.0), 1.0) * 65535)
        self.assertEqual(decoded["points"], [fraction(v) for p in points for v in p])
        # The panel shows the frame's figures.
        self.assertTrue(poll(lambda: figure(driver, 1, "rate") == "30,000", 5))
        self.assertEqual(figure(driver, 1, "fill"), "1024 / 4096")
        self.assertEqual(number(figure(driver, 1, "played")), 2 ** 40 + 5)
        run.finish()

    def test_two_devices_show_two_panels(self):
        run = self.start(f"({CIRCLE} -s VGR000001) & ({CIRCLE} -s VGR000002); wait",
                         ["--devices", "2"])
        driver = self.open_page(run.url)
        titles = poll(lambda: [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".panel h2")],
                      10)
        self.assertEqual(titles, ["VGR000001", "VGR000002"])
        for panel in (0, 1):
            self.assertTrue(poll(lambda: len(lit_pixels(canvas_image(driver, panel))) > 500, 15),
                            f"panel {panel} stays dark")

    def assert_unaffected(self, run, seconds):
        status, out, err = run.finish()
        self.assertEqual(status, 0, out + err)
        played = int(re.search(r"samples received \d+, played (\d+)", out).group(1))
        self.assertIn("underruns after the first packet: 0", out)
        # The circle plays at 20,000 points/s for the whole run.
        self.assertGreater(played, 20000 * (seconds - 1))
        return out

    def test_a_page_closed_or_frozen_mid_run_changes_nothing_for_the_device(self):
        seconds = 5
        # A ring of 3.3 s at the circle's rate: a browser's start or end loading the machine
        # does not run it dry, a server that waited for the page would (and would hold back
        # what plays, which the played count checks).
        options = ["--seconds", str(seconds), "--ring", "65536"]
        run = self.start(CIRCLE, options)
        driver = self.open_page(run.url)
        poll(lambda: len(lit_pixels(canvas_image(driver))) > 500, 15)
        driver.quit()  # the page and its browser gone mid-run
        self.driver = None
        self.assert_unaffected(run, seconds)

        # A frozen browser: it stops reading; the server drops its frames.
        run = self.start(CIRCLE, options)
        driver = self.open_page(run.url)
        poll(lambda: len(lit_pixels(canvas_image(driver))) > 500, 15)
        browser = driver.service.process.pid
        group = subprocess.run(["pgrep", "-P", str(browser)], capture_output=True, text=True)
        frozen = [int(pid) for pid in group.stdout.split()]
        descendants = list(frozen)
        while descendants:
            children = subprocess.run(["pgrep", "-P", ",".join(map(str, descendants))],
                                      capture_output=True, text=True).stdout.split()
            descendants = [int(pid) for pid in children]
            frozen += descendants
        def signal_all(number):
            for pid in frozen:
                try:
                    os.kill(pid, number)
                except ProcessLookupError:
                    pass  # a helper process of the browser that has ended meanwhile
        signal_all(signal.SIGSTOP)
        try:
            out = self.assert_unaffected(run, seconds)
        finally:
            signal_all(signal.SIGCONT)
        dropped = int(re.search(r"frames sent \d+, dropped (\d+)", out).group(1))
        self.assertGreater(dropped, 0, out)


def main():
    global BIN_DIR, ILDA_DIR, WIRE_SAMPLE
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--ilda-dir", required=True)
    parser.add_argument("--wire-sample", required=True)
    args, rest = parser.parse_known_args()
    WIRE_SAMPLE = os.path.abspath(args.wire_sample)
    BIN_DIR = os.path.abspath(args.bin_dir)
    ILDA_DIR = os.path.abspath(args.ilda_dir)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
