"""The exceptions of the glintraven package.

Every failure of a device call raises an :class:`Error`, or one of its subclasses for the
cases a script may want to handle on their own; the message is the library's sentence.
Bad frames, options and files raise :class:`ValueError` (a missing file
:class:`FileNotFoundError`), as Python's own functions do.
"""


class Error(Exception):
    """A GlintRaven call failed; the message says what and why."""


class NoDeviceError(Error):
    """No GlintRaven is attached, or none with the serial number asked for."""


class BusyError(Error):
    """The GlintRaven is in use by another program or session."""


class DisconnectedError(Error):
    """The GlintRaven went away (unplugged) and did not come back in time."""


class TimeoutError(Error, TimeoutError):  # noqa: A001 - also the built-in one
    """The GlintRaven did not answer in time."""


class FirmwareError(Error):
    """The GlintRaven's firmware refused a request or is not one this library speaks to."""


class InvalidArgumentError(Error, ValueError):
    """The library refused a value (a rate the device cannot play, a bad option)."""


class ClosedError(Error):
    """The session or group is closed (or closing)."""
