#!/usr/bin/python3
"""The live view's delay and its server's CPU share at 100,000 points/s, with one and
with four pages open in headless chromium (and with none, for the device's figures);
the same at 50,000 points/s, which the emulated device sustains by itself.

glintraven_virtual --serve plays the ILDA test pattern at 100,000 points/s (the virtual
device's top rate set to that) for a fixed time while N browsers (Debian's chromium,
driven by Selenium through Debian's chromedriver) watch; its report gives the delay
from a sample's play time to a page saying it drew it (median and 99th percentile over
every frame the pages drew), the server thread's CPU time and the device's figures.
Run inside a network namespace with only loopback (tests/browser/in_loopback_namespace.sh).

Usage: live_view_bench.py --bin-dir DIR --ilda-dir DIR --out FILE.json
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
import live_view_test  # noqa: E402  (the browser set-up the tests use)

# The rate asked for, and one the emulated device sustains on its own (the real-time runs'
# highest), where what a page costs the device is not hidden by the emulation's own limit.
RATES = (100000, 50000)
SECONDS = 12


def run(bin_dir, ilda_dir, pages, rate):
    live_view_test.BIN_DIR = bin_dir
    pattern = os.path.join(ilda_dir, "ilda-test-pattern.ild")
    tool = live_view_test.tool_run(
        f"glintraven_ilda -p {rate} -n 0 '{pattern}' | glintraven_stdin",
        ["--max-rate", str(rate), "--seconds", str(SECONDS)])
    drivers = []
    try:
        for _ in range(pages):
            driver = live_view_test.start_browser()
            driver.get(tool.url)
            drivers.append(driver)
        status, out, err = tool.finish(timeout=SECONDS + 60)
    finally:
        for driver in drivers:
            driver.quit()
        tool.kill()
    if status != 0:
        raise SystemExit(f"glintraven_virtual ended with {status}:\n{out}\n{err}")
    found = re.search(r"delay median ([\d.]+) ms, p99 ([\d.]+) ms over (\d+) frames", out)
    cpu = re.search(r"server CPU ([\d.]+) % of one core", out)
    played = re.search(r"samples received \d+, played (\d+)", out)
    underruns = re.search(r"underruns after the first packet: (\d+)", out)
    frames = re.search(r"frames sent (\d+), dropped (\d+)", out)
    if not (found and cpu and played and underruns and frames):
        raise SystemExit("unexpected report:\n" + out)
    return {
        "pages": pages,
        "rate": rate,
        "seconds": SECONDS,
        "delay_median_ms": float(found.group(1)),
        "delay_p99_ms": float(found.group(2)),
        "frames_drawn": int(found.group(3)),
        "server_cpu_pct": float(cpu.group(1)),
        "samples_played": int(played.group(1)),
        "underruns": int(underruns.group(1)),
        "frames_sent": int(frames.group(1)),
        "frames_dropped": int(frames.group(2)),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--ilda-dir", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    results = []
    # No page first: what the device plays with the server running and nobody watching.
    for rate in RATES:
        for pages in (0, 1, 4):
            result = run(os.path.abspath(args.bin_dir), os.path.abspath(args.ilda_dir), pages,
                         rate)
            print(json.dumps(result))
            results.append(result)
            time.sleep(1)
    with open(args.out, "w") as f:
        json.dump({"runs": results}, f, indent=1)


if __name__ == "__main__":
    main()
