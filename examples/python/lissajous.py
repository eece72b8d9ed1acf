#!/usr/bin/python3
"""A spinning Lissajous figure on the first GlintRaven: python3 lissajous.py [--seconds S]
With --preview FILE.png it writes the virtual projector's picture of one frame instead."""
import argparse
import time

import numpy as np

import glintraven

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("--seconds", type=float, default=10)
parser.add_argument("--preview", metavar="FILE.png")
args = parser.parse_args()

t = np.linspace(0, 2 * np.pi, 500, endpoint=False)
brightness = 0.5 + 0.5 * np.cos(t) ** 2


def frame(phase):
    return np.stack([0.8 * np.sin(3 * t + phase), 0.8 * np.sin(2 * t), brightness, brightness],
                    axis=1)


if args.preview:
    glintraven.preview_png(frame(0), args.preview)
else:
    with glintraven.open() as dac:  # disarmed, and dark again when the block ends
        dac.submit(frame(0))
        dac.arm()
        start = time.monotonic()
        while time.monotonic() - start < args.seconds:
            time.sleep(1 / 60)  # a new frame takes over when the playing one ends
            dac.submit(frame((time.monotonic() - start) * 2))
