#!/usr/bin/python3
"""An ILDA show through a projector profile on the first GlintRaven:
python3 ilda_show.py show.ild [stage.toml]    (without a profile: smaller, half bright)"""
import argparse
import time

import glintraven

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("show", help="an ILDA file (.ild)")
parser.add_argument("profile", nargs="?", help="a TOML projector profile")
parser.add_argument("--fps", type=float, default=30, help="frames a second (30)")
parser.add_argument("--loops", type=int, default=1)
parser.add_argument("--preview", metavar="FILE.png", help="picture of the first frame")
args = parser.parse_args()

frames = glintraven.read_ilda(args.show)
options = {} if args.profile else {"scale_x": 0.9, "scale_y": 0.9, "brightness": 0.5}
# The profile keeps its state across frames (colour delay, dwell time), as one filter.
profile = glintraven.Profile(args.profile, **options)

if args.preview:
    glintraven.preview_png(profile.apply(frames[0].points), args.preview)
else:
    with glintraven.open() as dac:  # the block's end disarms: the show ends dark
        dac.arm()
        for _ in range(args.loops):
            for frame in frames:
                dac.submit(profile.apply(frame.points))
                time.sleep(1 / args.fps)
