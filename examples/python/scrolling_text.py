#!/usr/bin/python3
"""Text that scrolls from right to left: python3 scrolling_text.py "HELLO" | glintraven_stdin"""
import argparse
import sys

import numpy as np

import glintraven

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("text", nargs="?", default="GLINTRAVEN")
parser.add_argument("--seconds", type=float, default=10)
parser.add_argument("--rate", type=int, default=30000)
parser.add_argument("--preview", metavar="FILE.png", help="picture of the first frame")
args = parser.parse_args()

# The text rendered once, in the field's -1..1 units, scaled up to half the field's height
# (the renderer shrinks a long line to fit); each frame moves it left, dark off the field.
line = glintraven.draw_text(args.text)
xy = line[:, :2] / 4095 * 2 - 1
scale = 0.5 / np.ptp(xy[line[:, 2] > 0, 1])
x0, y = xy[:, 0] * scale, xy[:, 1] * scale
half = np.abs(x0).max()
fps = max(1, args.rate // len(line))
frames = []
for n in range(int(args.seconds * fps)):
    x = x0 + 1 + half - (n * 0.5 / fps) % (2 + 2 * half)  # half a field a second
    lit = np.where(np.abs(x) > 1, 0, line[:, 2] / 4095)
    frames.append(np.stack([np.clip(x, -1, 1), y, lit, lit], axis=1))

if args.preview:
    glintraven.preview_png(frames[len(frames) // 2], args.preview, rate=args.rate)
else:
    sys.stdout.write(glintraven.to_stream(frames, args.rate))
