"""The exceptions of the glintraven package.

Every failure of a device call raises an :class:`Error` subclass of its own for each of the
library's error codes (its ``code``); the message is the library's text of what the call
met, naming the argument and, for a frame, the point and field. Bad frames, options and
files raise :class:`ValueError` (a missing file :class:`FileNotFoundError`), as Python's
own functions do.
"""


class Error(Exception):
    """A GlintRaven call failed; the message says what and why."""

    code = 0


class NoDeviceError(Error):
    """No GlintRaven is attached, or none with the serial number asked for."""

    code = -1


class AccessError(Error, PermissionError):
    """The GlintRaven's device node may not be opened (check its permissions)."""

    code = -2


class BusyError(Error):
    """The GlintRaven is in use by another program or session."""

    code = -3


class DisconnectedError(Error):
    """The GlintRaven went away (unplugged) and reconnect is off."""

    code = -4


class TimeoutError(Error, TimeoutError):  # noqa: A001 - also the built-in one
    """The GlintRaven did not answer in time."""

    code = -5


class FirmwareError(Error):
    """The GlintRaven's firmware is not one this library speaks to (2.3)."""

    code = -6


class PacketSizeError(Error):
    """The GlintRaven reported a bulk packet size that cannot be used."""

    code = -7


class InvalidArgumentError(Error, ValueError):
    """The library refused a value (a rate the device cannot play, a bad option)."""

    code = -8


class NoMemoryError(Error, MemoryError):
    """The library ran out of memory."""

    code = -9


class USBError(Error, OSError):
    """Another USB transfer failed, or the GlintRaven refused a command."""

    code = -10


class ProfileError(Error, ValueError):
    """The library could not read the projector profile, or found it invalid."""

    code = -11


class WrongModeError(Error):
    """The call does not fit the session's mode (a frame while a fill is set), or may not be
    made from inside a fill (a close)."""

    code = -12


class ClosedError(Error):
    """The session or group is closed (or closing)."""

    code = -13


_BY_CODE = {cls.code: cls for cls in Error.__subclasses__()}


def exception_for(code):
    """The exception class of a library error code; :class:`Error` for an unknown one."""
    return _BY_CODE.get(code, Error)
