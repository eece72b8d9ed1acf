#!/usr/bin/python3
"""Text that scrolls from right to left, in pull mode: python3 scrolling_text.py "HELLO"
The session asks for points as the device needs them; the text moves on with each."""
import argparse
import time

import numpy as np
import glintraven

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("text", nargs="?", default="GLINTRAVEN")
parser.add_argument("--seconds", type=float, default=10)
parser.add_argument("--preview", metavar="FILE.png", help="picture of the text mid-way")
args = parser.parse_args()

# The text drawn once, in -1..1 units, scaled to half the field's height.
line = glintraven.draw_text(args.text)
xy = line[:, :2] / 4095 * 2 - 1
scale = 0.5 / np.ptp(xy[line[:, 2] > 0, 1])
x0, y, level = xy[:, 0] * scale, xy[:, 1] * scale, line[:, 2] / 4095
half = np.abs(x0).max()
played = [0]  # points given so far: the scrolling's clock at 30,000 points a second


def points(count):
    index = (played[0] + np.arange(count)) % len(line)
    x = x0[index] + 1 + half - (played[0] / 30000 * 0.5) % (2 + 2 * half)
    played[0] += count
    lit = np.where(np.abs(x) > 1, 0, level[index])  # dark off the field's edges
    return np.stack([np.clip(x, -1, 1), y[index], lit, lit], axis=1)

if args.preview:
    played[0] = int(30000 * (1 + half) / 0.5)  # the text centred
    glintraven.preview_png(points(len(line)), args.preview)
else:
    with glintraven.open(rate=30000) as dac:
        dac.on_fill(lambda least, most: points(most))
        dac.arm()
        time.sleep(args.seconds)
