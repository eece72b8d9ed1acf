"""Frames from NumPy arrays: the conversion onto device values and what it refuses."""

import numpy as np
import pytest

import glintraven


def reference_values(frame, dac_max):
    """The device values of a float frame, computed here with NumPy on its own."""
    frame = np.asarray(frame, dtype=np.float64)
    top = min(dac_max, 65535)
    top_a = min(dac_max, 4095)
    out = np.zeros((len(frame), 6), dtype=np.int64)
    out[:, 0:2] = np.floor((frame[:, 0:2] + 1) / 2 * top + 0.5)
    out[:, 2] = np.floor(frame[:, 2] * top_a + 0.5)
    out[:, 3] = np.floor(frame[:, 3] * top + 0.5)
    if frame.shape[1] == 6:
        out[:, 4:6] = frame[:, 4:6]
    else:
        out[:, 4] = out[:, 5] = frame[:, 2] > 0
    return out


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("columns", [4, 6])
@pytest.mark.parametrize("dac_max", [4095, 1000, 65535])
def test_float_frames_map_onto_the_device_range(dtype, columns, dac_max):
    rng = np.random.default_rng(7)
    frame = np.empty((1000, columns))
    frame[:, 0:2] = rng.uniform(-1, 1, (1000, 2))
    frame[:, 2:4] = rng.uniform(0, 1, (1000, 2)) * (rng.random((1000, 1)) > 0.3)
    if columns == 6:
        frame[:, 4:6] = rng.integers(0, 2, (1000, 2))
    # The ends of every range, and the centre, exactly.
    frame[:3, :4] = [[-1, -1, 0, 0], [1, 1, 1, 1], [0, 0, 0.5, 0.5]]
    frame = frame.astype(dtype)
    values = glintraven.device_values(frame, dac_max=dac_max)
    assert values.dtype == np.uint16 and values.shape == (1000, 6)
    np.testing.assert_array_equal(values, reference_values(frame, dac_max))
    top = min(dac_max, 65535)
    assert list(values[1][:4]) == [top, top, min(dac_max, 4095), top]


def test_a_non_contiguous_view_converts_as_its_copy():
    frame = np.linspace(-1, 1, 400).reshape(50, 8)[:, ::2]  # strided (50, 4)
    frame[:, 2:] = np.abs(frame[:, 2:])
    np.testing.assert_array_equal(glintraven.device_values(frame),
                                  glintraven.device_values(np.ascontiguousarray(frame)))


def test_device_values_pass_through_checked():
    frame = np.array([[0, 0, 0, 0, 0, 0], [4095, 4095, 4095, 4095, 1, 1]], dtype=np.uint16)
    np.testing.assert_array_equal(glintraven.device_values(frame), frame)
    wide = np.array([[65535, 0, 4095, 65535, 1, 0]], dtype=np.uint16)
    np.testing.assert_array_equal(glintraven.device_values(wide, dac_max=65535), wide)


def with_value(frame, row, column, value):
    frame = frame.copy()
    frame[row, column] = value
    return frame


GOOD_FLOAT = np.zeros((5, 6))
GOOD_U16 = np.zeros((5, 6), dtype=np.uint16)


@pytest.mark.parametrize("frame, match", [
    (with_value(GOOD_FLOAT, 3, 1, np.nan), r"row 3, column 1 \(y\): NaN"),
    (with_value(GOOD_FLOAT, 2, 0, 1.5), r"row 2, column 0 \(x\): 1.5 is outside -1..1"),
    (with_value(GOOD_FLOAT, 4, 2, -0.1), r"row 4, column 2 \(a\)"),
    (with_value(GOOD_FLOAT, 1, 3, np.inf), r"row 1, column 3 \(b\)"),
    (with_value(GOOD_FLOAT, 0, 4, 0.5), r"row 0, column 4 \(c\): 0.5 is not 0 or 1"),
    (with_value(GOOD_FLOAT[:, :4].astype(np.float32), 2, 3, np.nan), r"row 2, column 3"),
    (with_value(GOOD_U16, 2, 2, 4096), r"row 2, column 2 \(a\): 4096 is above 4095"),
    (with_value(GOOD_U16, 1, 0, 4096), r"row 1, column 0 \(x\)"),
    (with_value(GOOD_U16, 3, 5, 2), r"row 3, column 5 \(d\)"),
    (np.zeros((5, 5)), r"\(5, 5\).*float frames are \(N, 4\) or \(N, 6\)"),
    (np.zeros((5, 4), dtype=np.uint16), r"uint16 frames are \(N, 6\)"),
    (np.zeros(6), r"shape \(6,\)"),
    (np.zeros((2, 6, 1)), r"\(2, 6, 1\)"),
    (np.zeros((5, 6), dtype=np.int64), r"dtype int64"),
    (np.zeros((5, 6), dtype=np.uint8), r"dtype uint8"),
    (np.array([["a"] * 6]), r"dtype <U1"),
])
def test_bad_frames_raise_value_error_naming_where(frame, match):
    with pytest.raises(ValueError, match=match):
        glintraven.device_values(frame)
    # Every function that takes a frame checks it the same way.
    with pytest.raises(ValueError, match=match):
        glintraven.to_stream(frame, 30000)
    with pytest.raises(ValueError, match=match):
        glintraven.Profile(scale_x=0.5).apply(frame)


def test_an_empty_frame_is_a_frame_of_no_points():
    assert glintraven.device_values(np.zeros((0, 4))).shape == (0, 6)


@pytest.mark.parametrize("dac_max", [0, 65536])
def test_dac_max_out_of_range(dac_max):
    with pytest.raises(ValueError, match="dac_max"):
        glintraven.device_values(np.zeros((1, 4)), dac_max=dac_max)


def test_version_is_the_projects():
    import pathlib
    import re
    top = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    version = re.search(r"project\(glintraven VERSION ([0-9.]+)", top.read_text()).group(1)
    assert glintraven.__version__ == version
