"""Frames as NumPy arrays, converted to the device's sample values."""

import numpy as np

from . import _glintraven

DEFAULT_MAX_VALUE = 4095


def device_values(frame, dac_max=DEFAULT_MAX_VALUE):
    """Return ``frame`` as an ``(N, 6)`` uint16 array of device values x, y, a, b, c, d.

    ``frame`` is one of:

    * an ``(N, 6)`` uint16 array of device values, checked against ``dac_max``
      (x, y, b up to ``min(dac_max, 65535)``, a up to ``min(dac_max, 4095)``,
      c and d 0 or 1);
    * a float32 or float64 array ``(N, 4)`` of x, y, a, b or ``(N, 6)`` of x, y, a, b, c, d
      with x, y in -1..1 (left to right, bottom to top), a, b in 0..1 and c, d 0 or 1; in
      the ``(N, 4)`` form c and d are 1 where a > 0. Values are scaled onto the device's
      range and rounded to nearest.

    Any other shape or dtype, a NaN or a value out of its range raises ValueError naming
    the row and the column. The conversion runs in compiled code, not point by point in
    Python.
    """
    return _glintraven._device_values(np.asarray(frame), int(dac_max))
