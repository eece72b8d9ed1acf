"""The content functions against the programs that run the same modules: the ILDA player,
the drawing program, the filter, the front end and the virtual tool."""

import re
import struct

import numpy as np
import pytest
from conftest import (played_table, real_ilda_file, run_program, run_virtual, sample_lines,
                      program)

import glintraven

ILDA_FILES = ["ilda-test-pattern.ild", "show-format0-19frames.ild", "show-format5-12frames.ild",
              "show-format5-2frames.ild", "title-format1.ild"]


@pytest.mark.parametrize("name", ILDA_FILES)
@pytest.mark.parametrize("dac_max", [4095, 65535])
def test_read_ilda_gives_the_points_the_player_writes(name, dac_max):
    path = real_ilda_file(name)
    frames = glintraven.read_ilda(path, dac_max=dac_max)
    played = sample_lines(run_program("glintraven_ilda", "-f", "0", "-m", dac_max, path).stdout)
    points = np.concatenate([frame.points for frame in frames])
    # The player ends a lit show with one blanked sample where the last one stood.
    if len(played) == len(points) + 1:
        assert list(played[-1]) == [points[-1][0], points[-1][1], 0, 0, 0, 0]
        played = played[:-1]
    assert points.dtype == np.uint16 and points.shape[1] == 6
    np.testing.assert_array_equal(points, played)
    assert glintraven.read_ilda_bytes(path.read_bytes(), dac_max=dac_max)[0].name == \
        frames[0].name


def test_read_ilda_colours_and_blanking_of_a_true_colour_file():
    # Format 5 records read here on their own: x, y, status, blue, green, red.
    data = real_ilda_file("show-format5-2frames.ild").read_bytes()
    frames = glintraven.read_ilda_bytes(data)
    offset = 0
    for frame in frames:
        assert data[offset:offset + 4] == b"ILDA" and data[offset + 7] == 5
        assert frame.name == data[offset + 8:offset + 16].rstrip(b"\0 ").decode()
        count = struct.unpack(">H", data[offset + 24:offset + 26])[0]
        records = [struct.unpack(">hhBBBB", data[offset + 32 + 8 * i:offset + 40 + 8 * i])
                   for i in range(count)]
        np.testing.assert_array_equal(frame.colours, [[r, g, b] for *_, b, g, r in records])
        np.testing.assert_array_equal(frame.blanked, [bool(s & 0x40) for _, _, s, *_ in records])
        offset += 32 + 8 * count


@pytest.mark.parametrize("data, why", [
    (b"", "byte 0: not an ILDA file"),
    (b"ILDA\0\0\0\x05" + bytes(24), None),  # an end header alone: no frames
    (b"ILDB" + bytes(28), "byte 0: not an ILDA file"),
    (b"ILDA\0\0\0\x05" + bytes(16) + b"\0\x03" + bytes(6) + bytes(8),
     "byte 0: section cut short: its header announces 3 records"),
    (b"ILDA\0\0\0\x09" + bytes(16) + b"\0\x01" + bytes(6), "byte 7: unknown format code 9"),
])
def test_read_ilda_bytes_refuses_what_is_not_a_whole_ilda_file(capfd, data, why):
    if why is None:
        assert glintraven.read_ilda_bytes(data) == []
    else:
        # The reader's reason in the exception, nothing on standard error.
        with pytest.raises(ValueError, match="^ILDA data: " + why):
            glintraven.read_ilda_bytes(data)
    assert capfd.readouterr().err == ""


def test_read_ilda_warnings_go_through_warnings(capfd):
    # Two format 1 points, the first of colour index 100, past the default palette.
    header = b"ILDA\0\0\0\x01frame   company " + struct.pack(">HHHBB", 2, 0, 1, 0, 0)
    data = header + struct.pack(">hhBB", 0, 0, 0, 100) + struct.pack(">hhBB", 9, 9, 0x80, 3)
    with pytest.warns(UserWarning, match="^show.ild: byte 37: warning: colour index 100") as seen:
        frames = glintraven.read_ilda_bytes(data, name="show.ild")
    assert len(seen) == 1 and len(frames) == 1 and len(frames[0].points) == 2
    assert capfd.readouterr().err == ""


def test_read_ilda_of_a_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        glintraven.read_ilda(tmp_path / "absent.ild")


SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
<rect x="10" y="10" width="50" height="30" stroke="#fff" fill="none"/>
<circle cx="70" cy="70" r="20" stroke="#808080" fill="none"/>
<path d="M 10 90 Q 40 50 60 90" stroke="#ff0000" fill="none"/></svg>
"""

DRAW_CASES = [
    ({}, []),
    ({"on_step": 0.05, "corner_dwell": 2, "no_reorder": True, "dac_max": 65535},
     ["--on-step", "0.05", "--corner-dwell", "2", "--no-reorder", "-m", "65535"]),
    ({"margin": 0.1, "blank_wait": 3, "start_dwell": 0, "end_dwell": 5, "off_step": 0.3,
      "corner_angle": 60}, ["--margin", "0.1", "--blank-wait", "3", "--start-dwell", "0",
                            "--end-dwell", "5", "--off-step", "0.3", "--corner-angle", "60"]),
]


@pytest.mark.parametrize("options, arguments", DRAW_CASES)
def test_draw_svg_is_the_frame_the_drawing_program_writes(tmp_path, options, arguments):
    path = tmp_path / "drawing.svg"
    path.write_text(SVG)
    svg_options = dict(options, flatness=0.01, colour_brightness=True)
    written = run_program("glintraven_draw", "-n", "1", *arguments, "--flatness", "0.01",
                          "--colour-brightness", path).stdout
    frame = glintraven.draw_svg(path, **svg_options)
    np.testing.assert_array_equal(frame, sample_lines(written))
    np.testing.assert_array_equal(glintraven.draw_svg_text(SVG, **svg_options), frame)


# Overlapping fills of two brightnesses, a translucent cover and a wide stroke: every option of
# hidden edges changes what is drawn.
COVERED_SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
<rect x="10" y="10" width="40" height="40" fill="#fff"/>
<rect x="30" y="30" width="40" height="40" fill="#fff"/>
<circle cx="60" cy="60" r="25" fill="#808080" fill-opacity="0.4"/>
<rect x="50.005" y="10" width="20" height="15" fill="#fff"/>
<path d="M 10 90 L 90 80" stroke="#0f0" stroke-width="8" fill="none"/></svg>
"""


@pytest.mark.parametrize("options, arguments", [
    ({}, []),
    ({"all_outlines": True}, ["--all-outlines"]),
    ({"cover_opacity": 0.3}, ["--cover-opacity", "0.3"]),
    ({"snap": 0.02}, ["--snap", "0.02"]),
    ({"stroke_outline": True}, ["--stroke-outline"]),
    ({"stroke_outline": True, "stroke_outline_width": 0.1},
     ["--stroke-outline", "--stroke-outline-width", "0.1"]),
])
def test_hidden_edge_options_draw_what_the_drawing_program_draws(tmp_path, options, arguments):
    path = tmp_path / "covered.svg"
    path.write_text(COVERED_SVG)
    written = run_program("glintraven_draw", "-n", "1", "--colour-brightness", *arguments,
                          path).stdout
    frame = glintraven.draw_svg(path, colour_brightness=True, **options)
    np.testing.assert_array_equal(frame, sample_lines(written))
    if options:
        plain = glintraven.draw_svg(path, colour_brightness=True)
        assert not np.array_equal(frame, plain), f"{options} changed nothing"


@pytest.mark.parametrize("options, arguments", DRAW_CASES)
def test_draw_text_is_the_frame_the_drawing_program_writes(options, arguments):
    lines = ["Glint", "raven 42"]
    options = dict(options, text_height=0.3)
    written = run_program("glintraven_draw", "-n", "1", *arguments, "--text-height", "0.3",
                          "--font", "rowmans", "-t", lines[0], "-t", lines[1]).stdout
    frame = glintraven.draw_text(lines, font="rowmans", **options)
    assert frame.dtype == np.uint16
    np.testing.assert_array_equal(frame, sample_lines(written))


@pytest.mark.parametrize("option, value, argument", [
    ("on_step", 0.0001, "--on-step=0.0001"),
    ("text_height", 0, "--text-height=0"),
    ("margin", 0.95, "--margin=0.95"),
    ("corner_dwell", 1001, "--corner-dwell=1001"),
    ("dac_max", 0, "-m0"),
    ("corner_dwell", 2.5, "--corner-dwell=2.5"),
    ("reorder", False, "--reorder"),
    ("cover_opacity", 0, "--cover-opacity=0"),
    ("snap", 0.2, "--snap=0.2"),
    ("stroke_outline_width", -0.1, "--stroke-outline-width=-0.1"),
])
def test_draw_options_the_drawing_program_refuses_are_refused(option, value, argument):
    refused = run_program("glintraven_draw", "-n", "1", argument, "-t", "A", check=False)
    assert refused.returncode == 2
    with pytest.raises(ValueError, match=option):
        glintraven.draw_svg_text(SVG, **{option: value})


def test_drawing_failures_are_clear_exceptions(tmp_path):
    with pytest.raises(ValueError, match="nothing to draw"):
        glintraven.draw_svg_text('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 9 9"/>')
    with pytest.raises(ValueError, match="line"):
        glintraven.draw_svg_text("<svg><g></svg>")
    with pytest.raises(FileNotFoundError):
        glintraven.draw_svg(tmp_path / "absent.svg")
    # A file that is no text at all: a short error naming it, not its bytes.
    binary = tmp_path / "binary.svg"
    binary.write_bytes(bytes(range(256)) * 100)
    with pytest.raises(ValueError, match="^" + re.escape(str(binary)) + ": .{,100}$"):
        glintraven.draw_svg(binary)
    with pytest.raises(ValueError, match="no font"):
        glintraven.draw_text("A", font="no-such-font")
    with pytest.warns(UserWarning, match="no character"):
        glintraven.draw_text("A\u20ac")


# (keyword options, command-line options) of one profile each.
PROFILES = [
    ({"scale_x": 0.8, "rotate": 10, "invert_y": True, "offset_x": 0.1},
     ["--scale-x", "0.8", "--rotate", "10", "--invert-y", "--offset-x", "0.1"]),
    ({"colour_delay": 3, "gain_a": 0.5, "min_b": 100, "brightness": 0.9},
     ["--colour-delay", "3", "--gain-a", "0.5", "--min-b", "100", "--brightness", "0.9"]),
    ({"corners": [-0.9, -1, 0.9, -1, 1, 1, -1, 1], "max_step": 200},
     ["--corners", "-0.9,-1,0.9,-1,1,1,-1,1", "--max-step", "200"]),
    ({"window": (-0.8, -0.8, 0.8, 0.8), "mute": [(-0.2, -0.2, 0.2, 0.2), (0.5, 0.5, 0.7, 0.9)],
      "dwell_limit": 2},
     ["--window", "-0.8,-0.8,0.8,0.8", "--mute", "-0.2,-0.2,0.2,0.2", "--mute",
      "0.5,0.5,0.7,0.9", "--dwell-limit", "2"]),
]


def lissajous(count, lit_every=1):
    t = np.linspace(0, 2 * np.pi, count, endpoint=False)
    a = (np.arange(count) % lit_every == 0).astype(float)
    return np.stack([np.sin(3 * t), np.sin(2 * t), a, a], axis=1)


@pytest.mark.parametrize("options, arguments", PROFILES)
def test_profile_apply_is_what_the_filter_writes(options, arguments):
    frames = [lissajous(300, 3), np.repeat([[0.1, 0.1, 1, 1]], 200, axis=0), lissajous(150)]
    stream = glintraven.to_stream(frames, 20000)
    filtered = sample_lines(run_program("glintraven_filter", *arguments, stdin=stream).stdout)
    profile = glintraven.Profile(rate=20000, **options)
    # The stream's own samples, the closing blanked one included, frame by frame.
    samples = glintraven.parse_stream(stream).samples
    parts = [samples[:300], samples[300:500], samples[500:]]
    points = np.concatenate([profile.apply(part) for part in parts] + [profile.finish()])
    np.testing.assert_array_equal(points, filtered)
    # finish starts afresh: the same frames again give the same points.
    again = np.concatenate([profile.apply(samples), profile.finish()])
    np.testing.assert_array_equal(again, filtered)


def test_profile_from_a_file_with_options_over_it(tmp_path):
    path = tmp_path / "stage.toml"
    path.write_text("scale-x = 0.5\ncolour-delay = 2\n")
    profile = glintraven.Profile(path, scale_y=0.25)
    printed = run_program("glintraven_filter", "-c", path, "--scale-y", "0.25",
                          "--print-profile").stdout
    assert profile.to_toml() == printed
    frame = lissajous(50)
    first = profile.apply(frame)
    profile.reset()
    np.testing.assert_array_equal(profile.apply(frame), first)


@pytest.mark.parametrize("make, error, match", [
    (lambda p: glintraven.Profile(p / "absent.toml"), FileNotFoundError, "absent"),
    (lambda p: glintraven.Profile(no_such_key=1), ValueError, "no-such-key"),
    (lambda p: glintraven.Profile(gain_a=2), ValueError, "gain-a"),
    (lambda p: glintraven.Profile(corners=[1, 1, -1, -1, 1, -1, -1, 1]), ValueError, "convex"),
    (lambda p: glintraven.Profile(rate=0), ValueError, "rate"),
])
def test_bad_profiles_are_refused(tmp_path, make, error, match):
    with pytest.raises(error, match=match):
        make(tmp_path)


def test_a_bad_toml_profile_names_its_line(tmp_path):
    path = tmp_path / "bad.toml"
    path.write_text("scale-x = 1\nrotate = 'ten'\n")
    with pytest.raises(ValueError, match=r"bad.toml:2"):
        glintraven.Profile(path)


# Lines of a stream, and whether the front end plays them.
STREAM_LINES = [
    ("s=4095,4095,4095,4095,1,1", True),
    ("s=0004,0,0,0,0,0 trailing", True),
    ("s=4096,0,0,0,0,0", False),
    ("s=0,0,0,0,2,0", False),
    ("s=1,2,3", False),
    ("s=-1,0,0,0,0,0", False),
    ("r=0", False),
    ("x=1", False),
    ("e=one", False),
    ("p=hello", True),
    ("# a comment", True),
]


@pytest.mark.parametrize("line, accepted", STREAM_LINES)
def test_parse_stream_refuses_what_the_front_end_refuses(tmp_path, line, accepted):
    text = f"r=30000\ne=1\n{line}\ns=0,0,0,0,0,0\nf\n"
    path = tmp_path / "stream.txt"
    path.write_text(text)
    front_end = run_virtual(f"{program('glintraven_stdin')} < {path}", "--playback", "instant")
    assert (front_end.returncode == 0) == accepted, front_end.stdout + front_end.stderr
    if accepted:
        parsed = glintraven.parse_stream(text)
        assert parsed.rate == 30000 and parsed.events[-1] == (len(parsed.samples), "flush", None)
    else:
        with pytest.raises(ValueError, match="line 3"):
            glintraven.parse_stream(text)


def test_to_stream_writes_what_the_front_end_plays(tmp_path):
    frames = [lissajous(400, 2), lissajous(50)]  # the last sample lit
    path = tmp_path / "stream.txt"
    path.write_text(glintraven.to_stream(frames, 30000))
    table = tmp_path / "played.csv"
    done = run_virtual(f"{program('glintraven_stdin')} < {path}", "--playback", "instant",
                       "--samples", table)
    assert done.returncode == 0, done.stdout
    played = np.array([[int(r[k]) for k in "xyabcd"] for r in played_table(table)])
    expected = glintraven.device_values(np.concatenate(frames))
    np.testing.assert_array_equal(played[:len(expected)], expected)
    # Then one blanked sample where the lit end stood.
    assert played[len(expected):].tolist() == [[*expected[-1][:2].tolist(), 0, 0, 0, 0]]


def test_to_stream_takes_a_frame_as_device_values_does():
    points = [[-1, -1, 1, 1], [1, 1, 0.5, 0], [0, 0, 0, 0]]
    one = glintraven.device_values(points)
    # A list of points is one frame, as a 2-D array is; frames are a list of 2-D arrays,
    # also of one shape.
    for frames, expected in [(points, one), ([tuple(p) for p in points], one),
                             (np.array(points), one),
                             ([np.array(points), np.array(points)], np.concatenate([one, one]))]:
        samples = glintraven.parse_stream(glintraven.to_stream(frames, 30000)).samples
        np.testing.assert_array_equal(samples, expected)


def test_simulate_follows_the_virtual_tools_scanner_model(tmp_path):
    frame = glintraven.device_values(lissajous(600, 1))
    path = tmp_path / "stream.txt"
    path.write_text(glintraven.to_stream(frame, 30000))
    table = tmp_path / "played.csv"
    done = run_virtual(f"{program('glintraven_stdin')} < {path}", "--playback", "instant",
                       "--scanner", "20000", "--samples", table)
    assert done.returncode == 0, done.stdout
    rows = played_table(table)[:len(frame)]
    tool = np.array([[float(r["beam_x"]), float(r["beam_y"])] for r in rows])
    beam = glintraven.simulate(frame, 30000, scanner_pps=20000)
    np.testing.assert_allclose(beam, tool, atol=0.01)
    # A slow scanner lags behind the samples; without a model the beam is on them.
    assert np.abs(beam - frame[:, :2]).max() > 50
    np.testing.assert_array_equal(glintraven.simulate(frame, 30000), frame[:, :2])


def test_preview_png_is_the_virtual_tools_picture(tmp_path):
    image = pytest.importorskip("PIL.Image")
    frame = glintraven.draw_text("GR")
    path = tmp_path / "stream.txt"
    path.write_text(glintraven.to_stream(frame, 30000))
    done = run_virtual(f"{program('glintraven_stdin')} < {path}", "--playback", "instant",
                       "--png", tmp_path / "tool.png", "--png-size", "256")
    assert done.returncode == 0, done.stdout
    glintraven.preview_png(frame, tmp_path / "preview.png", size=256)
    tool = np.asarray(image.open(tmp_path / "tool.png").convert("RGB"), dtype=int)
    preview = np.asarray(image.open(tmp_path / "preview.png").convert("RGB"), dtype=int)
    assert preview.shape == (256, 256, 3) and preview.max() > 100
    # The tool also drew the stream's closing blanked sample: a faint move at most.
    assert np.abs(tool - preview).max() <= 40
    with pytest.raises(ValueError, match="cannot write"):
        glintraven.preview_png(frame, tmp_path / "no" / "such" / "folder.png")


def square_frame(per_side, loops=3, corners=((1000, 1000), (3000, 1000), (3000, 3000),
                                             (1000, 3000))):
    """A lit square drawn `loops` times, `per_side` points along each side."""
    points = []
    for k in range(4 * loops):
        (x0, y0), (x1, y1) = corners[k % 4], corners[(k + 1) % 4]
        for i in range(per_side):
            s = i / per_side
            points.append([round(x0 + s * (x1 - x0)), round(y0 + s * (y1 - y0)), 4095, 4095, 0, 0])
    points.append(list(corners[0]) + [4095, 4095, 0, 0])
    return np.array(points, dtype=np.uint16)


def report_shape(stdout):
    """The shape figures of the virtual tool's report."""
    def share(text):
        return None if text == "none" else float(text.rstrip("%"))
    off = re.search(r"off the path \(.*\): (\S+) of the lit time", stdout)
    drawn = re.search(r"path drawn \(.*\): (\S+) of its", stdout)
    corners = re.search(r"sharp corners: off the path (\S+) of their lit time, drawn (\d+) of "
                        r"(\d+) \((\S+)\)", stdout)
    assert off and drawn and corners, stdout
    return {"off_path": share(off[1]), "path_drawn": share(drawn[1]),
            "corner_off_path": share(corners[1]), "corners_drawn": share(corners[4]),
            "corners": int(corners[3])}


@pytest.mark.parametrize("played_per_side, reference_per_side", [(20, None), (40, 20)])
def test_simulate_gives_the_virtual_tools_shape_figures(tmp_path, played_per_side,
                                                        reference_per_side):
    frame = square_frame(played_per_side)
    path = tmp_path / "stream.txt"
    path.write_text(glintraven.to_stream(frame, 30000))
    options = ["--playback", "instant", "--scanner", "12000"]
    reference = None
    if reference_per_side:
        # The content as meant has half the points: spread over the time the frame played.
        reference = square_frame(reference_per_side)
        reference_path = tmp_path / "reference.txt"
        reference_path.write_text(glintraven.to_stream(reference, 30000))
        options += ["--reference", reference_path]
    done = run_virtual(f"{program('glintraven_stdin')} < {path}", *options)
    assert done.returncode == 0, done.stdout + done.stderr
    tool = report_shape(done.stdout)
    if reference_per_side:
        assert "1 frames judged of 1 played" in done.stdout
    # The stream ends each frame with a blanked sample where it stands: the same content.
    def closed(points):
        return np.vstack([points, [[points[-1][0], points[-1][1], 0, 0, 0, 0]]]).astype(np.uint16)
    beam, figures = glintraven.simulate(closed(frame), 30000, scanner_pps=12000, shape=True,
                                        reference=None if reference is None else closed(reference))
    np.testing.assert_array_equal(beam, glintraven.simulate(closed(frame), 30000,
                                                            scanner_pps=12000))
    for key in ("off_path", "path_drawn", "corner_off_path", "corners_drawn"):
        assert figures[key] == pytest.approx(tool[key], abs=0.006), key
    assert figures["corners"] == tool["corners"] == 11
    # Overdriven 2.5x, the scanners round the square's corners off.
    assert figures["off_path"] > 1 and figures["corners_drawn"] < 100
    # Fast enough scanners draw it.
    _, rated = glintraven.simulate(frame, 30000, scanner_pps=300000, shape=True,
                                   reference=reference)
    assert rated["path_drawn"] > 99 and rated["corners_drawn"] == 100


def test_simulate_shape_figures_need_the_scanner_model():
    frame = square_frame(20)
    with pytest.raises(ValueError, match="scanner_pps"):
        glintraven.simulate(frame, 30000, shape=True)
    with pytest.raises(ValueError, match="shape=True"):
        glintraven.simulate(frame, 30000, scanner_pps=12000, reference=frame)
    _, figures = glintraven.simulate(np.zeros((0, 6), dtype=np.uint16), 30000,
                                     scanner_pps=12000, shape=True)
    assert figures["off_path"] is None and figures["path_drawn"] is None
