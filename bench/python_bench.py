#!/usr/bin/python3
"""The Python package's figures: the conversion of 1,000,000 float points to device values
(median of 5 runs, float64 and float32), and a 30,000 points/s frame-mode stream from a
Python loop at 60 frames/s on the virtual GlintRaven for 20 s: the process's CPU share
(user and system time over the wall time, measured by the script itself around the loop)
and the underruns (the session's count and the device's). The same stream with one frame
submitted and the loop only waking gives what the session's thread and the emulated device
(libusb polling the emulated node through umockdev) cost the process without the loop; the
main thread's own CPU time is the Python loop's.

Usage: python_bench.py --bin-dir DIR --package-dir DIR --out FILE.json
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

POINTS = 1_000_000
STREAM_SECONDS = 20

STREAM_SCRIPT = """
import json, os, sys, time
import numpy as np
import glintraven
t = np.linspace(0, 2 * np.pi, 500, endpoint=False)
with glintraven.open(rate=30000) as dac:
    dac.submit(np.stack([np.sin(3 * t), np.sin(2 * t), np.ones(500), np.ones(500)], axis=1))
    dac.arm()
    time.sleep(0.5)
    start_cpu, start, start_thread = os.times(), time.monotonic(), time.thread_time()
    frames = 0
    while time.monotonic() - start < SECONDS:
        phase = frames / 60
        if LOOP:
            dac.submit(np.stack([np.sin(3 * t + phase), np.sin(2 * t), np.ones(500),
                                 np.ones(500)], axis=1))
        frames += 1
        time.sleep(max(0, start + frames / 60 - time.monotonic()))
    end_cpu, wall, thread = os.times(), time.monotonic() - start, time.thread_time() - start_thread
    status = dac.status()
cpu = (end_cpu.user - start_cpu.user) + (end_cpu.system - start_cpu.system)
with open(sys.argv[1], "w") as out:
    json.dump({"cpu_pct": 100 * cpu / wall, "loop_cpu_pct": 100 * thread / wall,
               "frames": frames, "seconds": wall,
               "underruns": status.underruns, "frames_played": status.frames_played}, out)
"""


def conversion():
    import numpy as np

    import glintraven
    rng = np.random.default_rng(1)
    frame = np.empty((POINTS, 4))
    frame[:, :2] = rng.uniform(-1, 1, (POINTS, 2))
    frame[:, 2:] = rng.uniform(0, 1, (POINTS, 2))
    rates = {}
    for dtype in ("float64", "float32"):
        typed = frame.astype(dtype)
        times = []
        for _ in range(5):
            start = time.perf_counter()
            glintraven.device_values(typed)
            times.append(time.perf_counter() - start)
        rates[dtype] = POINTS / sorted(times)[2]
    return rates


def stream(bin_dir, loop):
    """The stream with a new frame from Python every 1/60 s, or (loop False) with one frame
    submitted at the start and the loop only waking: what the session and the emulated
    device cost the process by themselves."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "stream.py")
        with open(path, "w") as f:
            f.write(STREAM_SCRIPT.replace("SECONDS", str(STREAM_SECONDS))
                    .replace("LOOP", str(loop)))
        figures_path = os.path.join(folder, "figures.json")
        done = subprocess.run([os.path.join(bin_dir, "glintraven_virtual"), "--count-only", "--",
                               sys.executable, path, figures_path], capture_output=True,
                              text=True, timeout=STREAM_SECONDS + 60)
        if done.returncode != 0:
            raise SystemExit(f"the stream failed:\n{done.stdout}\n{done.stderr}")
        with open(figures_path) as f:
            figures = json.load(f)
    device = re.search(r"underruns after the first packet: (\d+)", done.stdout)
    figures["device_underruns"] = int(device.group(1))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--package-dir", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.package_dir)
    os.environ["PYTHONPATH"] = args.package_dir
    results = {"conversion_points_per_s": conversion(), "stream": stream(args.bin_dir, True),
               "baseline": stream(args.bin_dir, False),
               "stream_seconds": STREAM_SECONDS}
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1)
    print(json.dumps(results))


if __name__ == "__main__":
    main()
