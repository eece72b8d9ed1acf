"""GlintRaven for Python: the devices, frames as NumPy arrays, and the toolkit's content.

``import glintraven`` gives the devices (:func:`open`, :func:`open_group`,
:func:`list_devices`), the ILDA reader (:func:`read_ilda`), the drawing and text
renderer (:func:`draw_svg`, :func:`draw_text`), the projector profile (:class:`Profile`),
the command stream (:func:`to_stream`, :func:`parse_stream`) and a preview without
hardware (:func:`simulate`, :func:`preview_png`). Frames are ``(N, 6)`` uint16 arrays of
device values, or float arrays converted by :func:`device_values`.
"""

from ._glintraven import __version__
from .content import (IldaFrame, ParsedStream, Profile, draw_svg, draw_svg_text, draw_text,
                      parse_stream, preview_png, read_ilda, read_ilda_bytes, simulate,
                      to_stream)
from .device import (MAX_FRAME_POINTS, MAX_GROUP_DEVICES, MAX_LATENCY_MS, MIN_LATENCY_MS,
                     MIN_RATE, DeviceInfo, Event, Group, Session, Status, list_devices,
                     open, open_group)
from .errors import (AccessError, BusyError, ClosedError, DisconnectedError, Error,
                     FirmwareError, InvalidArgumentError, NoDeviceError, NoMemoryError,
                     PacketSizeError, ProfileError, TimeoutError, USBError, WrongModeError)
from .frames import device_values

# open and TimeoutError stay out of __all__: a star import would hide the built-ins of those
# names. They are glintraven.open and glintraven.TimeoutError.
__all__ = [
    "__version__", "AccessError", "BusyError", "ClosedError", "DeviceInfo", "DisconnectedError",
    "Error", "Event", "FirmwareError", "Group", "IldaFrame", "InvalidArgumentError",
    "MAX_FRAME_POINTS", "MAX_GROUP_DEVICES", "MAX_LATENCY_MS", "MIN_LATENCY_MS", "MIN_RATE",
    "NoDeviceError", "NoMemoryError", "PacketSizeError", "ParsedStream", "ProfileError", "Profile", "Session",
    "Status", "USBError", "WrongModeError", "device_values", "draw_svg",
    "draw_svg_text", "draw_text", "list_devices", "open_group", "parse_stream", "preview_png",
    "read_ilda", "read_ilda_bytes", "simulate", "to_stream"
]
