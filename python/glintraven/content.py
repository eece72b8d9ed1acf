"""Content from the toolkit's own modules, as frames of device values.

Each function here runs the same compiled code as the command-line programs: the ILDA
reader of ``glintraven_ilda``, the renderer of ``glintraven_draw``, the pipeline of
``glintraven_filter``, the command stream's writer and reader, the scanner model and the
picture of the virtual device.
"""

import dataclasses
import os
import warnings
from typing import List, Optional, Tuple

import numpy as np

from . import _glintraven
from .frames import DEFAULT_MAX_VALUE


@dataclasses.dataclass
class IldaFrame:
    """One frame of an ILDA file.

    ``points`` is an ``(N, 6)`` uint16 array of device values (x, y, a, b, c, d) as
    ``glintraven_ilda -f 0`` writes them, ``colours`` an ``(N, 3)`` uint8 array of the
    points' red, green, blue, and ``blanked`` an ``(N,)`` bool array of the points that
    give no light whatever their colour.
    """

    name: str
    points: np.ndarray
    colours: np.ndarray
    blanked: np.ndarray


def read_ilda_bytes(data, dac_max=DEFAULT_MAX_VALUE, name="ILDA data") -> List[IldaFrame]:
    """Read the frames of an ILDA file held in ``data`` (bytes).

    Palette sections set the colours of the frames after them, as in the file player.
    A file that is not ILDA or is cut short raises ValueError with the reader's reason
    (naming ``name`` and the byte offset); what the reader only warns of, such as a colour
    index past the palette, is given to :mod:`warnings`.
    """
    frames = _warned(_glintraven._read_ilda_data(bytes(data), str(name), int(dac_max)))
    return [IldaFrame(*frame) for frame in frames]


def read_ilda(path, dac_max=DEFAULT_MAX_VALUE) -> List[IldaFrame]:
    """Read the frames of the ILDA file ``path``; see :func:`read_ilda_bytes`."""
    with open(path, "rb") as file:
        data = file.read()
    return read_ilda_bytes(data, dac_max, os.fspath(path))


def _warned(result):
    """The value of a (value, warnings) pair, each warning given to warnings.warn."""
    value, messages = result
    for message in messages:
        warnings.warn(message, stacklevel=3)
    return value


def draw_svg_text(text, **options) -> np.ndarray:
    """Render the SVG document ``text`` into one frame, an ``(N, 6)`` uint16 array.

    The options are ``glintraven_draw``'s by their long names, lengths in normalised
    units (the field is -1..1): ``margin`` (0.05), ``flatness`` (0.002),
    ``colour_brightness`` (False), ``on_step`` (0.02), ``off_step`` (0.1),
    ``corner_angle`` (30), ``corner_dwell`` (6), ``start_dwell`` (3), ``end_dwell`` (3),
    ``blank_wait`` (8), ``no_reorder`` (False) and ``dac_max`` (4095), and for hidden
    edges ``all_outlines`` (False), ``cover_opacity`` (0.5), ``snap`` (0.0001),
    ``stroke_outline`` (False) and ``stroke_outline_width`` (0.05). The frame is the
    one ``glintraven_draw -n 1`` writes. What the renderer reads but does not apply is
    reported as a warning; a document that is not SVG or has nothing to draw raises
    ValueError.
    """
    document = str(text).encode("utf-8", errors="surrogateescape")
    return _warned(_glintraven._draw_svg_document(document, "SVG text", _draw_options(options)))


def draw_svg(path, **options) -> np.ndarray:
    """Render the SVG file ``path`` into one frame; see :func:`draw_svg_text`."""
    with open(path, "rb") as file:
        document = file.read()
    return _warned(_glintraven._draw_svg_document(document, os.fspath(path),
                                                 _draw_options(options)))


def draw_text(lines, font="futural", **options) -> np.ndarray:
    """Render lines of text in a Hershey font into one frame, an ``(N, 6)`` uint16 array.

    ``lines`` is a string (one line) or a sequence of strings. ``font`` is a font name
    such as ``futural`` or ``rowmans``, or a ``.jhf`` file. Besides the options of
    :func:`draw_svg_text` (but ``flatness``, ``colour_brightness`` and those of hidden
    edges), ``text_height``
    (0.2) sets the capital height. Characters the font lacks are skipped with a warning.
    """
    if isinstance(lines, str):
        lines = [lines]
    for key in _SVG_ONLY_OPTIONS:
        if key in options:
            raise ValueError(f"draw_text takes no option {key}")
    return _warned(_glintraven._draw_text_lines([str(line) for line in lines], str(font),
                                               _draw_options(options)))


# The drawing program's bounds of each option: (kind, lowest, lowest allowed, highest).
_DRAW_OPTIONS = {
    "text_height": (float, 0, False, 2),
    "margin": (float, 0, True, 0.9),
    "on_step": (float, 0.0002, True, 4),
    "off_step": (float, 0.0002, True, 4),
    "corner_angle": (float, 0, True, 180),
    "corner_dwell": (int, 0, True, 1000),
    "start_dwell": (int, 0, True, 1000),
    "end_dwell": (int, 0, True, 1000),
    "blank_wait": (int, 0, True, 1000),
    "flatness": (float, 0.000002, True, 0.2),
    "dac_max": (int, 1, True, 65535),
    "cover_opacity": (float, 0, False, 1),
    "snap": (float, 0.000001, True, 0.1),
    "stroke_outline_width": (float, 0, True, 2),
    "colour_brightness": (bool, None, None, None),
    "no_reorder": (bool, None, None, None),
    "all_outlines": (bool, None, None, None),
    "stroke_outline": (bool, None, None, None),
}

# What only an SVG document has: curves, colours and shapes that hide one another.
_SVG_ONLY_OPTIONS = ("flatness", "colour_brightness", "all_outlines", "cover_opacity", "snap",
                     "stroke_outline", "stroke_outline_width")


def _draw_options(options):
    checked = {}
    for key, value in options.items():
        if key not in _DRAW_OPTIONS:
            raise ValueError(f"unknown drawing option {key}")
        kind, lowest, closed, highest = _DRAW_OPTIONS[key]
        if kind is bool:
            if not isinstance(value, (bool, np.bool_)):
                raise ValueError(f"{key} is True or False, not {value!r}")
            checked[key] = bool(value)
            continue
        if kind is int and (isinstance(value, bool) or int(value) != value):
            raise ValueError(f"{key} is a whole number, not {value!r}")
        number = kind(value)
        if not (number <= highest and (number >= lowest if closed else number > lowest)):
            bound = "at least" if closed else "above"
            raise ValueError(f"{key} is a number {bound} {lowest} and at most {highest}, "
                             f"not {value!r}")
        checked[key] = number
    return checked


def _option_text(key, value):
    if isinstance(value, (bool, np.bool_)):
        return "true" if value else "false"
    if isinstance(value, (list, tuple, np.ndarray)):
        return ",".join(repr(float(v)) for v in np.asarray(value, dtype=float).ravel())
    return repr(float(value)) if isinstance(value, float) else str(value)


class Profile:
    """A projector profile, run like one ``glintraven_filter`` process.

    ``Profile(path=None, rate=30000, dac_max=4095, **options)`` reads the TOML profile
    ``path`` (if given) and then sets ``options``, the filter's keys with ``_`` for ``-``:
    ``scale_x=0.8``, ``swap_xy=True``, ``corners=[u0, v0, ..., u3, v3]``,
    ``window=(u0, v0, u1, v1)``, ``mute=[(u0, v0, u1, v1), ...]``, ``colour_delay=3``,
    ``dwell_limit=5``, ``optimise=12000`` (the scan optimiser for scanners rated 12,000
    points per second: dwell, settling and steps added, runs the mirrors cannot resolve
    dropped, so that a frame comes back with more points and plays longer; never for the
    ILDA test pattern) and the rest. ``rate`` is the point rate the frames are played at
    (the dwell limit and the optimiser count in time).

    The profile keeps its state from call to call as the filter does over one stream:
    the colour delay carries values from one frame into the next and the dwell limit
    counts across frames. :meth:`apply` gives the filtered points of a frame,
    :meth:`finish` the delayed values still held at the end (then starts afresh),
    :meth:`reset` starts afresh, :meth:`to_toml` gives the effective profile. The output
    of ``apply`` over a stream's frames and then ``finish`` is the sample lines
    ``glintraven_filter`` writes for that stream.
    """

    def __init__(self, path=None, rate=30000, dac_max=DEFAULT_MAX_VALUE, **options):
        pairs = []
        for key, value in options.items():
            name = key.replace("_", "-")
            if name == "mute" and value is not None and np.ndim(value) == 2:
                pairs.extend((name, _option_text(name, zone)) for zone in value)
            else:
                pairs.append((name, _option_text(name, value)))
        if path is not None:
            path = os.fspath(path)
            if not os.path.exists(path):
                raise FileNotFoundError(f"{path}: no such profile file")
        self._filter = _glintraven._ProfileFilter(path, int(rate), pairs, int(dac_max))

    @property
    def rate(self) -> int:
        """The point rate the profile counts time at."""
        return self._filter.rate

    @property
    def dac_max(self) -> int:
        """The converter maximum of the device values."""
        return self._filter.dac_max

    def apply(self, frame) -> np.ndarray:
        """Return the filtered points of ``frame`` (any form :func:`device_values` takes).

        The output may hold more points than the input (added by scan protection and the
        safety zones) or, while a colour delay fills, carry earlier values. A sample the
        profile cannot make safe raises ValueError naming its row.
        """
        return self._filter.apply(np.asarray(frame))

    def finish(self) -> np.ndarray:
        """Return the points that end the stream (the delayed values still held) and reset."""
        return self._filter.finish()

    def reset(self) -> None:
        """Forget the state carried between frames, as a new filter process would."""
        self._filter.reset()

    def to_toml(self) -> str:
        """The effective profile as TOML, every key set, as ``--print-profile`` writes it."""
        return self._filter.to_toml()

    def __repr__(self):
        return f"Profile(rate={self.rate}, dac_max={self.dac_max})"


def to_stream(frames, rate, dac_max=DEFAULT_MAX_VALUE) -> str:
    """The command stream text of ``frames`` at ``rate`` points/s: one frame (a 2-D array or
    a list of points, as :func:`device_values` takes it) or a list of frames (2-D arrays).

    The stream sets the rate, enables the output, holds every frame's samples in order,
    then (when the last sample is lit) one blanked sample at its position, so that no beam
    stands lit while the front end plays out the stream, and the flush line.
    """
    if not isinstance(frames, np.ndarray):
        frames = list(frames)
    if isinstance(frames, np.ndarray) or (frames and np.ndim(frames[0]) < 2):
        frames = [frames]
    return _glintraven._stream_text([np.asarray(f) for f in frames], int(rate), int(dac_max))


@dataclasses.dataclass
class ParsedStream:
    """A command stream read as the front end reads it.

    ``samples`` is an ``(N, 6)`` uint16 array of every s= line in order; ``events`` lists
    the other commands as ``(index, kind, value)``: ``index`` is the number of samples
    before it, ``kind`` one of ``"rate"``, ``"enable"``, ``"flush"``, ``"print"``.
    """

    samples: np.ndarray
    events: List[Tuple[int, str, object]]

    @property
    def rate(self) -> Optional[int]:
        """The last rate the stream set, None when it set none."""
        rates = [value for _, kind, value in self.events if kind == "rate"]
        return rates[-1] if rates else None


def parse_stream(text, dac_max=DEFAULT_MAX_VALUE) -> ParsedStream:
    """Read command stream ``text`` (str or bytes); a line the front end refuses raises
    ValueError naming its line number and why."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("latin-1")
    samples, events = _glintraven._parse_stream_text(str(text), int(dac_max))
    return ParsedStream(samples, [tuple(e) for e in events])


def simulate(frame, rate, scanner_pps=None, dac_max=DEFAULT_MAX_VALUE, shape=False,
             reference=None):
    """The beam positions of ``frame`` played at ``rate``, an ``(N, 2)`` float64 array in
    device units.

    With ``scanner_pps`` the scanners are modelled (rated at that many points per
    second, as the virtual tool's ``--scanner``) and the positions are where the beam
    stands as each sample starts to play; without, they are the samples' own.

    With ``shape=True`` (and ``scanner_pps``) the result is ``(positions, figures)``:
    the virtual tool's shape figures of the frame played once from the middle of the
    field, a dict of ``off_path``, ``path_drawn``, ``corner_off_path`` and
    ``corners_drawn`` (percent, None with nothing to share out), ``lit_seconds``,
    ``path_length`` (field widths) and ``corners``. They judge ``frame`` itself, or
    ``reference`` (the content as meant, a frame whose samples are judged at the times
    ``frame`` passed their places, in the order of the path, as ``--reference`` matches
    a frame).
    """
    return _glintraven._simulate_beam(np.asarray(frame), int(rate),
                                      None if scanner_pps is None else float(scanner_pps),
                                      int(dac_max),
                                      None if reference is None else np.asarray(reference),
                                      bool(shape))


def preview_png(frame, path, size=512, rate=30000, dac_max=DEFAULT_MAX_VALUE) -> None:
    """Write the virtual device's picture of ``frame`` played once as a PNG file.

    Moves to a lit sample are drawn bright by its output values, blanked moves faint, on
    black, ``size`` pixels square; in a notebook, show the file with IPython.display.Image.
    """
    _glintraven._write_preview(np.asarray(frame), os.fspath(path), int(size), int(rate),
                               int(dac_max))
