#!/usr/bin/python3
"""An ILDA show through a projector profile:
python3 ilda_show.py show.ild [stage.toml] | glintraven_stdin
Each frame is repeated to fill 1/30 s; the profile keeps its state across frames."""
import argparse
import sys

import glintraven

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("show", help="an ILDA file (.ild)")
parser.add_argument("profile", nargs="?", help="a TOML projector profile")
parser.add_argument("--rate", type=int, default=30000)
parser.add_argument("--preview", metavar="FILE.png", help="picture of the first frame")
args = parser.parse_args()

frames = glintraven.read_ilda(args.show)
# Without a profile file: a little smaller, and never brighter than half.
profile = glintraven.Profile(args.profile, rate=args.rate,
                             **({} if args.profile else {"scale_x": 0.9, "scale_y": 0.9,
                                                         "brightness": 0.5}))
played = []
for frame in frames:
    repeats = max(1, round(args.rate / 30 / max(1, len(frame.points))))
    for _ in range(repeats):
        played.append(profile.apply(frame.points))
played.append(profile.finish())

if args.preview:
    glintraven.preview_png(played[0], args.preview, rate=args.rate)
else:
    sys.stdout.write(glintraven.to_stream(played, args.rate))
