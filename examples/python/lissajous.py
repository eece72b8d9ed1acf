#!/usr/bin/python3
"""A spinning Lissajous figure: python3 lissajous.py | glintraven_stdin
With --preview FILE.png it writes the virtual projector's picture of one frame instead."""
import argparse
import sys

import numpy as np

import glintraven

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("--seconds", type=float, default=10)
parser.add_argument("--rate", type=int, default=30000)
parser.add_argument("--preview", metavar="FILE.png")
args = parser.parse_args()

points = 600  # 50 frames a second at 30,000 points a second
t = np.linspace(0, 2 * np.pi, points, endpoint=False)
frames = []
for n in range(int(args.seconds * args.rate / points)):
    phase = n * 0.05
    x = 0.8 * np.sin(3 * t + phase)
    y = 0.8 * np.sin(2 * t)
    brightness = 0.5 + 0.5 * np.cos(t) ** 2
    frames.append(np.stack([x, y, brightness, brightness], axis=1))

if args.preview:
    glintraven.preview_png(frames[0], args.preview, rate=args.rate)
else:
    sys.stdout.write(glintraven.to_stream(frames, args.rate))
