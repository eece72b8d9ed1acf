"""GlintRaven devices: sessions that stream frames or pull points from a function.

A session opens disarmed: nothing lit plays until :meth:`Session.arm`. Leaving a ``with``
block, :meth:`Session.close`, the end of the script and Ctrl+C (KeyboardInterrupt) all
disarm, so the beam goes dark. Every call that waits for the device releases the GIL and
checks for signals when it returns.
"""

import atexit
import dataclasses
import enum
import math
import time
import weakref
from typing import Callable, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from . import _glintraven
from .content import Profile
from .errors import InvalidArgumentError

# 0: the device's highest rate (a group's: the lowest of its devices' highest).
DEFAULT_RATE = 0
DEFAULT_LATENCY_MS = 20
# The library's bounds: a latency of MIN_LATENCY_MS to MAX_LATENCY_MS ms (raised to two bulk
# packets at the rate where that is longer), a rate of MIN_RATE to the device's max_rate, a
# frame of 1 to MAX_FRAME_POINTS points, a group of 1 to MAX_GROUP_DEVICES devices.
MIN_LATENCY_MS = _glintraven._limits["MIN_LATENCY_MS"]
MAX_LATENCY_MS = _glintraven._limits["MAX_LATENCY_MS"]
MIN_RATE = _glintraven._limits["MIN_RATE"]
MAX_FRAME_POINTS = _glintraven._limits["MAX_FRAME_POINTS"]
MAX_GROUP_DEVICES = _glintraven._limits["MAX_GROUP_DEVICES"]


class Event(enum.IntEnum):
    """What changed, as ``on_event(device, event, error)`` of :func:`open` and
    :func:`open_group` is told (``device``: the index in a group, 0 for a session; ``error``:
    the code of ERROR, else 0)."""
    CONNECTED = 1     # the device is open: at open, and back after a loss
    RECONNECTING = 2  # the device is gone; the session waits for it
    DISCONNECTED = 3  # the device is gone and reconnect is off
    ARMED = 4         # the output is on
    DISARMED = 5      # the output is off after an arm
    UNDERRUN = 6      # points played blanked for want of points: once per run of them
    ERROR = 7         # the session's thread met ``error`` (Status.last_error)


def _event_caller(on_event):
    """The binding's callable of (device, event, error) ints, for ``on_event``."""
    if on_event is None:
        return None
    if not callable(on_event):
        raise TypeError("on_event takes a callable of (device, event, error)")

    def call(device, event, error):
        try:
            event = Event(event)
        except ValueError:
            pass  # one of a later library: as its number
        on_event(device, event, error)
    return call


def _whole(value, name):
    """``value`` as the library's unsigned 32-bit number; out of its range the library's own
    refusal, InvalidArgumentError (a ValueError)."""
    number = int(value)
    if not 0 <= number <= 0xFFFFFFFF:
        raise InvalidArgumentError(f"{name} is 0 to 4294967295, not {value!r}")
    return number


def _read_profile(profile):
    """The path of ``profile``, read here first so that a bad one is refused with the
    reader's message (file, line and key), as :class:`Profile` refuses it."""
    if profile is None:
        return None
    Profile(profile)
    return str(profile)


# The Python types of the fields' type names, as the binding gives them.
_TYPES = {"str": str, "int": int, "bool": bool, "float": float,
          "Tuple[int, int]": Tuple[int, int]}


def _record(name, fields, doc):
    """A frozen dataclass of the binding's (name, type) field list."""
    cls = dataclasses.make_dataclass(name, [(field, _TYPES[kind]) for field, kind in fields],
                                     frozen=True)
    cls.__module__ = __name__
    cls.__doc__ = doc
    return cls


DeviceInfo = _record("DeviceInfo", _glintraven._device_info_fields, """An attached GlintRaven.
    When ``busy`` (held by another process or session) the figures after it are unknown (0).
    """)

Status = _record("Status", _glintraven._status_fields, """A session's figures, as the
    library counts them.

    ``state`` is ``"disarmed"``, ``"streaming"``, ``"reconnecting"``, ``"disconnected"`` or
    ``"closed"``; ``points_played`` is estimated from the device's buffer fill;
    ``underruns`` counts points played blanked because none were there; ``latency_ms`` is
    the time from a point's submission to its expected play, now, and
    ``target_latency_ms`` the target in force (``latency_ms`` as opened, or two bulk packets
    at the rate where that is longer, or the ring buffer where that is shorter);
    ``last_error`` the latest error code the session's thread met (0 none) and
    ``last_error_text`` its sentence; ``next_play_ns`` when the next point sent will play
    (estimated, on the clock of :func:`time.monotonic_ns` on Linux; 0 while not streaming).
    """)


def _wait_in_steps(wait, timeout):
    """``wait(ms)`` until it is done (True) or ``timeout`` seconds have gone (False); with
    ``None``, until done, in waits of a second so that Ctrl+C is taken between them."""
    if timeout is None:
        while not wait(1000):
            pass
        return True
    if timeout != timeout or timeout < 0:
        raise InvalidArgumentError(f"timeout {timeout!r} is not a time of 0 s or more")
    return wait(min(math.ceil(timeout * 1000), 2**32 - 1))


def list_devices() -> List[DeviceInfo]:
    """The attached GlintRavens (each opened briefly to read its parameters)."""
    return [DeviceInfo(**info) for info in _glintraven._list_devices()]


# Every open session and group, closed (so disarmed) when the interpreter exits, before
# the library's threads could call into a Python that is going away.
_open = weakref.WeakSet()


@atexit.register
def _close_all():
    for handle in list(_open):
        try:
            handle.close()
        except Exception:  # noqa: BLE001 - at exit nothing is left to tell
            pass


class Session:
    """One GlintRaven streaming from this process; see :func:`open`.

    Frame mode: :meth:`submit` a frame and it repeats until a newer one takes over at the
    end of the playing one. Pull mode: :meth:`on_fill` sets a function that gives points
    whenever the device needs them. Use as a context manager::

        with glintraven.open() as dac:
            dac.submit(frame)
            dac.arm()
            time.sleep(5)
    """

    def __init__(self, serial=None, rate=DEFAULT_RATE, latency_ms=DEFAULT_LATENCY_MS,
                 reconnect=True, profile=None, on_event=None):
        self._handle = _glintraven._Session(serial, _whole(rate, "rate"),
                                            _whole(latency_ms, "latency_ms"), bool(reconnect),
                                            _read_profile(profile), _event_caller(on_event))
        _open.add(self)

    @property
    def info(self) -> DeviceInfo:
        """The opened device's parameters (its serial, converter maximum, rates...)."""
        return DeviceInfo(**self._handle.info())

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` has run."""
        return self._handle.closed

    def arm(self) -> None:
        """Let the session play light: frames and the fill's points play as given."""
        self._handle.arm(True)

    def disarm(self) -> None:
        """Play one blanked point at the last position and then nothing lit."""
        self._handle.arm(False)

    def submit(self, frame, once=False, now=False) -> None:
        """Play ``frame`` (any form :func:`glintraven.device_values` takes, checked against
        the device's maximum) from its start once the playing frame ends, repeating it
        until a newer one comes, or just once (then blanked at its last point) with
        ``once``. With ``now`` it replaces the playing frame at once instead (after what the
        device holds, about the target latency), moving there blanked when its first point
        is more than 1/32 of the field away. Returns at once; a frame submitted while
        another waits replaces it. A frame holds 1 to MAX_FRAME_POINTS (1000000) points."""
        self._handle.submit(np.asarray(frame), bool(once), bool(now))

    def wait_frame(self, timeout=None) -> bool:
        """Wait until the last submitted frame has started (its first point has gone to the
        device), so that the next one can be submitted without replacing it: True then (at
        once when none waits), False when ``timeout`` seconds went first (``None``: no
        limit). Disarmed, no frame starts. Pull mode raises :class:`WrongModeError`; inside
        a fill it does not wait."""
        return _wait_in_steps(self._handle.wait_frame, timeout)

    def play(self, frames: Iterable[object], fps=None) -> int:
        """Submit every frame of the iterable ``frames`` (a list, a generator...) in turn,
        each once the one before has started, so that none is dropped: at the device's
        pace (each plays one pass), or at most ``fps`` frames a second (each then repeats
        until the next). The next frame is taken from the iterable only when its turn comes.
        Returns the number submitted; the last one keeps playing."""
        if fps is not None and not (fps > 0 and math.isfinite(fps)):
            raise InvalidArgumentError(f"fps {fps!r} is not a rate above 0")
        period = None if fps is None else 1.0 / fps
        due = time.monotonic()
        submitted = 0
        for frame in frames:
            self.wait_frame()
            if period is not None:
                now = time.monotonic()
                if due > now:
                    time.sleep(due - now)
                # Late (a slow producer): the pace goes on from now, not in a burst.
                due = max(due, now) + period
            self.submit(frame)
            submitted += 1
        return submitted

    def set_rate(self, pps) -> None:
        """Set the point rate, MIN_RATE (1) to the device's ``info.max_rate`` (else
        :class:`InvalidArgumentError`); in frame mode it starts with the next frame."""
        self._handle.set_rate(_whole(pps, "rate"))

    def set_latency(self, ms) -> None:
        """Set the target latency, MIN_LATENCY_MS (1) to MAX_LATENCY_MS (1000) ms (else
        :class:`InvalidArgumentError`), also while playing; at least two bulk packets at
        the rate, as at open (:attr:`Status.target_latency_ms` is the target in force)."""
        self._handle.set_latency(_whole(ms, "ms"))

    def status(self) -> Status:
        """The session's figures now."""
        return Status(**self._handle.status())

    def on_fill(self, callback: Optional[Callable[[int, int], object]]) -> None:
        """Pull mode: ``callback(min, max)`` returns a frame of ``min`` to ``max`` points
        (both the device's bulk packet, ``info.packet_size``) whenever the device needs points (fewer than ``min``: the rest plays blanked, an
        underrun). It runs on the session's thread, holding the GIL only while it runs.
        An exception in it, or a return that is no frame (what NumPy cannot convert, a
        bad value, more than ``max`` points), ends the fill at once (the beam goes dark);
        the next call on the session disarms it and raises that exception. ``None``
        returns to frame mode with no frame. Inside the callback, the session's calls never
        wait for its thread: :meth:`disarm`, :meth:`set_rate`, :meth:`on_fill` and
        :meth:`submit` take effect once the callback has returned, and :meth:`close`
        raises :class:`Error`."""
        self._handle.on_fill(callback)

    def close(self) -> None:
        """Disarm, clear the device's buffer and release it. Safe to call twice. Inside
        the fill it raises :class:`Error` and the session stays open."""
        self._handle.close()
        _open.discard(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        if self.closed:
            return "<glintraven.Session closed>"
        return f"<glintraven.Session {self.info.serial}>"


class Group:
    """Several GlintRavens in frame mode whose frames start on the same boundary; see
    :func:`open_group`."""

    def __init__(self, serials, rate=DEFAULT_RATE, latency_ms=DEFAULT_LATENCY_MS,
                 reconnect=True, profile=None, on_event=None):
        self.serials = [str(s) for s in serials]
        self._handle = _glintraven._Group(self.serials, _whole(rate, "rate"),
                                          _whole(latency_ms, "latency_ms"), bool(reconnect),
                                          _read_profile(profile), _event_caller(on_event))
        _open.add(self)

    def arm(self) -> None:
        """Arm every device; armed, they start together."""
        self._handle.arm(True)

    def disarm(self) -> None:
        """Disarm every device (the beams go dark)."""
        self._handle.arm(False)

    def submit(self, frames: Sequence[object], once=False, now=False) -> None:
        """One frame per device, in the order of the serials; each submission starts on
        every device at the same boundary, shorter frames padded blanked. With ``once``
        every device plays its frame once, then holds blanked; with ``now`` they replace the
        playing ones at once, as :meth:`Session.submit` does, each device after a blanked
        move of one length."""
        self._handle.submit([np.asarray(f) for f in frames], bool(once), bool(now))

    def wait_frames(self, timeout=None) -> bool:
        """:meth:`Session.wait_frame` for every device, within one ``timeout``."""
        return _wait_in_steps(self._handle.wait_frames, timeout)

    def set_rate(self, pps) -> None:
        """Set every device's point rate, MIN_RATE (1) to the lowest of the devices'
        ``max_rate`` (else :class:`InvalidArgumentError`); with frames playing every device
        takes it at the same frame boundary and they start the next frame together."""
        self._handle.set_rate(_whole(pps, "rate"))

    def status(self, index) -> Status:
        """The figures of device ``index`` of the group."""
        return Status(**self._handle.status(int(index)))

    def close(self) -> None:
        """Close every session (each disarmed)."""
        self._handle.close()
        _open.discard(self)

    def __len__(self):
        return len(self._handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def open(serial=None, rate=DEFAULT_RATE, latency_ms=DEFAULT_LATENCY_MS,  # noqa: A001
         reconnect=True, profile=None, on_event=None) -> Session:
    """Open the GlintRaven with ``serial`` (None: the first free one in
    :func:`list_devices`' order), disarmed, at ``rate`` points per second (0, the default:
    the device's highest; above it :class:`InvalidArgumentError`), keeping ``latency_ms``
    (MIN_LATENCY_MS 1 to MAX_LATENCY_MS 1000; raised to two bulk packets at the rate where
    that is longer, see :attr:`Status.target_latency_ms`) of points in its buffer. With ``reconnect`` the session waits for an unplugged device to return.
    ``profile`` names a TOML projector profile applied to everything played; one that cannot
    be read raises FileNotFoundError or ValueError as :class:`Profile` does, naming the
    file, line and key.

    ``on_event(device, event, error)`` (an :class:`Event`; ``device`` 0, ``error`` the code of
    :attr:`Event.ERROR`) is called on the session's thread when its state changes, between
    its transfers, holding the GIL only while it runs; it may make the calls a fill may (see
    :meth:`Session.on_fill`). An exception in it is kept as a fill's is: no more events are
    called, and the next call on the session disarms it and raises that exception."""
    return Session(serial, rate, latency_ms, reconnect, profile, on_event)


def open_group(serials, rate=DEFAULT_RATE, latency_ms=DEFAULT_LATENCY_MS, reconnect=True,
               profile=None, on_event=None) -> Group:
    """Open the GlintRavens ``serials`` (1 to MAX_GROUP_DEVICES, 16) as a group, with the
    options of :func:`open` (``rate`` 0: the lowest of the devices' highest rates); on an
    error none stays open. ``on_event`` as for :func:`open`, with ``device`` the index of the
    device in ``serials``; its exception disarms every device at the group's next call."""
    return Group(serials, rate, latency_ms, reconnect, profile, on_event)
