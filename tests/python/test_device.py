"""Sessions on the virtual GlintRaven, through the real libusb: each test runs its script
as a process under glintraven_virtual and reads the table of what the device played."""

import textwrap

import numpy as np
import pytest
from conftest import run_device_script

import glintraven

HEAD = "import sys, time\nimport numpy as np\nimport glintraven\n"


def script(body):
    return HEAD + textwrap.dedent(body)


def assert_repeats_of(played, frame):
    """`played` is whole repetitions of `frame`, then at most a cut-off one."""
    whole = len(played) // len(frame)
    assert whole >= 2, f"only {len(played)} samples played"
    np.testing.assert_array_equal(played[:whole * len(frame)], np.tile(frame, (whole, 1)))
    np.testing.assert_array_equal(played[whole * len(frame):], frame[:len(played) % len(frame)])


FRAMES = {
    "uint16 (N, 6)": "np.array([[i * 40, 4095 - i * 40, (i * 97) % 4096, i % 7 * 500, i % 2, "
                     "(i + 1) % 2] for i in range(100)], dtype=np.uint16)",
    "float64 (N, 4)": "np.stack([np.linspace(-1, 1, 90), np.sin(np.arange(90)), "
                      "np.arange(90) % 3 / 2, np.linspace(0, 1, 90)], axis=1)",
    "float32 (N, 6)": "np.array([[-1, 1, 1, 0, 1, 0], [1, -1, 0.5, 0.25, 0, 1], "
                      "[0, 0, 0, 0, 0, 0]] * 20, dtype=np.float32)",
}


@pytest.mark.parametrize("form", FRAMES)
def test_a_numpy_frame_plays_exactly_its_values(tmp_path, form):
    done, played = run_device_script(tmp_path, script(f"""
        frame = {FRAMES[form]}
        np.save(sys.argv[0] + ".npy", glintraven.device_values(frame))
        with glintraven.open() as dac:
            dac.submit(frame)
            dac.arm()
            time.sleep(0.3)
        """))
    assert done.returncode == 0, done.stdout + done.stderr
    values = np.load(tmp_path / "script.py.npy")
    samples = played["VGR000001"]
    # Armed, the frame repeats; closing ends with one blanked sample where it stood.
    assert_repeats_of(samples[:-1], values)
    assert samples[-1].tolist() == [*samples[-2][:2], 0, 0, 0, 0]


def test_frames_switch_at_frame_boundaries(tmp_path):
    done, played = run_device_script(tmp_path, script("""
        first = np.array([[i, 100, 4095, 0, 1, 0] for i in range(64)], dtype=np.uint16)
        second = np.array([[i, 200, 0, 4095, 0, 1] for i in range(1000, 1077)],
                          dtype=np.uint16)
        with glintraven.open() as dac:
            dac.submit(first)
            dac.arm()
            time.sleep(0.15)
            dac.submit(second)
            time.sleep(0.15)
            dac.submit(first, once=True)
            time.sleep(0.1)
            status = dac.status()
        assert status.frames_played >= 3, status
        """))
    assert done.returncode == 0, done.stdout + done.stderr
    samples = played["VGR000001"]
    y = samples[:, 1]
    switch = int(np.argmax(y == 200))
    back = switch + int(np.argmax(y[switch:] == 100))
    assert switch % 64 == 0  # the first frame played to its end every time
    assert_repeats_of(samples[:switch], samples[:64])
    assert (back - switch) % 77 == 0 and back > switch
    assert_repeats_of(samples[switch:back], samples[switch:switch + 77])
    # The once-frame plays one time, then holds blanked at its last point.
    np.testing.assert_array_equal(samples[back:back + 64], samples[:64])
    rest = samples[back + 64:]
    assert len(rest) > 0 and not rest[:, 2:].any() and (rest[:, :2] == samples[63, :2]).all()


def test_pull_mode_plays_every_point_the_fill_gives_in_order(tmp_path):
    done, played = run_device_script(tmp_path, script("""
        given = [0]
        asked = [0]
        def fill(least, most):
            n = np.arange(given[0], given[0] + most)
            given[0] += most
            asked[0] = max(asked[0], most)
            return np.stack([n % 4096, n // 4096, np.full(most, 4095), np.zeros(most),
                             np.ones(most), np.ones(most)], axis=1).astype(np.uint16)
        with glintraven.open(latency_ms=10) as dac:
            dac.on_fill(fill)
            dac.arm()
            time.sleep(0.4)
            dac.disarm()
            time.sleep(0.05)
            status = dac.status()
            # What the fill gave for a packet that the disarm overtook is not sent: at most
            # one fill's worth goes unsent (the count also holds the disarm's blanked point).
            assert status.state == "disarmed", status
            assert status.points_submitted >= given[0] - asked[0], (status, given, asked)
            assert status.points_submitted > 5000, status
        """))
    assert done.returncode == 0, done.stdout + done.stderr
    samples = played["VGR000001"]
    lit = samples[samples[:, 4] == 1]
    counter = lit[:, 1] * 4096 + lit[:, 0]
    np.testing.assert_array_equal(counter, np.arange(len(counter)))
    assert len(counter) > 5000 and not samples[-1][2:].any()


@pytest.mark.parametrize("failure, raised", [
    ("raise RuntimeError(\"the show's script failed\")", "RuntimeError: the show's script failed"),
    ("return np.full((most, 4), np.nan)", "ValueError: frame row 0, column 0 (x): NaN"),
    ("return np.zeros((most + 1, 4))", "ValueError: the fill function gave"),
    # What NumPy cannot convert: a ragged list, an object whose __array__ raises.
    ("return [[0, 0, 1, 1]] * (most - 1) + [[0, 0]]",
     "ValueError: setting an array element with a sequence"),
    ("return type('Bad', (), {'__array__': lambda self, *args, **kw: 1 / 0})()",
     "ZeroDivisionError: division by zero"),
])
def test_a_failing_fill_darkens_disarms_and_is_raised_by_the_next_call(tmp_path, failure,
                                                                       raised):
    done, played = run_device_script(tmp_path, script(f"""
        given = [0]
        def fill(least, most):
            if given[0] >= 3000:
                {failure}
            n = np.arange(given[0], given[0] + most)
            given[0] += most
            return np.stack([n % 4096, n // 4096, np.full(most, 4095), np.zeros(most),
                             np.ones(most), np.ones(most)], axis=1).astype(np.uint16)
        with glintraven.open() as dac:
            dac.on_fill(fill)
            dac.arm()
            time.sleep(0.4)
            try:
                dac.status()
            except Exception as error:
                print(f"raised: {{type(error).__name__}}: {{error}}")
            assert dac.status().state == "disarmed"
            dac.submit(np.zeros((4, 4)))  # frame mode works again
        """))
    assert done.returncode == 0, done.stdout + done.stderr
    assert "raised: " + raised in done.stdout
    samples = played["VGR000001"]
    lit = np.flatnonzero(samples[:, 4] == 1)
    counter = samples[lit, 1] * 4096 + samples[lit, 0]
    # Nothing lit after the failure: the lit samples are the fill's points, in order.
    np.testing.assert_array_equal(counter, np.arange(len(counter)))
    assert 3000 <= len(counter) < 3000 + 4096
    assert not samples[lit[-1] + 1:, 2:].any()


@pytest.mark.parametrize("call, state, fill_again", [
    ("dac.disarm()", "disarmed", False),
    ("dac.set_rate(20000)", "streaming", True),
    ("dac.on_fill(None)", "streaming", False),
    ("dac.close()", "disarmed", False),
])
def test_a_call_inside_the_fill_returns_at_once_and_the_script_ends_dark(tmp_path, call, state,
                                                                          fill_again):
    done, played = run_device_script(tmp_path, script(f"""
        frame = np.array([[i * 50, 700, 4095, 0, 1, 0] for i in range(64)], dtype=np.uint16)
        calls, took = [0, 0], []
        def fill(least, most):
            calls[0] += 1
            if calls[0] == 20:
                started = time.monotonic()
                try:
                    {call}
                finally:
                    took.append(time.monotonic() - started)
            elif calls[0] > 20:
                calls[1] += 1
            return frame[:most]
        with glintraven.open() as dac:
            dac.on_fill(fill)
            dac.arm()
            time.sleep(0.4)
            try:
                status = dac.status()
            except glintraven.Error as error:
                print("raised:", error)
                status = dac.status()
            print("state", status.state, "rate", status.rate, "calls after", calls[1])
            assert took and took[0] < 0.05, took
            assert status.state == "{state}" and (calls[1] > 0) == {fill_again}, status
            if "set_rate" in "{call}":
                assert status.rate == 20000, status
        """), timeout=30)
    assert done.returncode == 0, done.stdout + done.stderr
    if call == "dac.close()":
        assert "raised: " in done.stdout, done.stdout
    samples = played["VGR000001"]
    assert samples[:, 2].any() and not samples[-1][2:].any()


def test_two_threads_setting_the_fill_at_once_leave_it_working(tmp_path):
    done, played = run_device_script(tmp_path, script("""
        import threading
        sys.setswitchinterval(1e-6)  # the threads' calls interleaved
        frame = np.array([[i * 10, 100, 4095, 4095, 1, 1] for i in range(200)], dtype=np.uint16)
        fill = lambda least, most: frame[:most]
        with glintraven.open() as dac:
            dac.arm()
            for attempt in range(50):
                start = threading.Barrier(2)
                raised = []
                def change(k):
                    start.wait()
                    try:
                        for j in range(2000):
                            dac.on_fill(None if (j + k) % 2 else fill)
                        dac.on_fill(fill)
                    except Exception as error:
                        raised.append(error)
                threads = [threading.Thread(target=change, args=(k,)) for k in range(2)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                assert raised == [], (attempt, raised)
                before = dac.status()
                time.sleep(0.02)
                after = dac.status()
                assert after.state == "streaming", (attempt, after)
                assert after.points_submitted > before.points_submitted, (attempt, after)
        """))
    assert done.returncode == 0, done.stdout + done.stderr
    assert not played["VGR000001"][-1][2:].any()


def test_status_figures_move_and_the_rate_changes(tmp_path):
    done, _ = run_device_script(tmp_path, script("""
        with glintraven.open(rate=30000) as dac:
            before = dac.status()
            dac.submit(np.zeros((100, 4)) + [0, 0, 1, 1])
            dac.arm()
            time.sleep(0.2)
            first = dac.status()
            time.sleep(0.2)
            second = dac.status()
            dac.set_rate(20000)
            time.sleep(0.1)
            third = dac.status()
        for name in ("points_submitted", "points_played"):
            assert getattr(before, name) == 0
            assert 0 < getattr(first, name) < getattr(second, name), (first, second)
        assert before.state == "disarmed" and first.state == "streaming"
        assert second.frames_played >= 1 and 0 < second.latency_ms < 100, second
        assert third.rate == 20000 and second.rate == 30000
        """))
    assert done.returncode == 0, done.stdout + done.stderr


def test_a_group_of_two_plays_each_its_frame(tmp_path):
    done, played = run_device_script(tmp_path, script("""
        first = np.array([[i, 1, 4095, 0, 1, 1] for i in range(50)], dtype=np.uint16)
        second = np.array([[i, 2, 0, 4095, 1, 1] for i in range(50)], dtype=np.uint16)
        with glintraven.open_group(["VGR000001", "VGR000002"]) as group:
            assert len(group) == 2
            group.submit([first, second])
            group.arm()
            time.sleep(0.3)
            assert group.status(1).frames_played >= 1
            group.submit([second[:10], first[:10]], once=True)
            time.sleep(0.2)
        """), "--devices", "2")
    assert done.returncode == 0, done.stdout + done.stderr
    for serial, y in (("VGR000001", 1), ("VGR000002", 2)):
        # Each device begins with points blanked where its beam stands, up to the group's start.
        lit = played[serial][:, 2:4].any(axis=1)
        assert lit.any()
        samples = played[serial][int(np.argmax(lit)):]
        frame = np.array([[i, y, 4095 * (y == 1), 4095 * (y == 2), 1, 1] for i in range(50)])
        other = np.array([[i, 3 - y, 4095 * (y == 2), 4095 * (y == 1), 1, 1] for i in range(10)])
        switch = int(np.argmax(samples[:, 1] == 3 - y))
        # A device whose packet was late (its first, or one on a loaded machine) keeps to the
        # group's timeline by passing over the points it missed: between such steps the frame
        # repeats in order, and the switch comes at the frame's end. How many packets are late
        # depends on the machine's load: a few in the first repeats, rarely more later.
        steps = np.flatnonzero(samples[1:switch, 0] != (samples[:switch - 1, 0] + 1) % 50) + 1
        assert switch > 1000 and len(steps) <= max(4, switch // 1000), steps
        settled = steps.max() if len(steps) else 0
        assert samples[switch - 1, 0] == 49
        np.testing.assert_array_equal(
            samples[settled:switch], frame[(samples[settled, 0] + np.arange(switch - settled)) % 50])
        # The once-frames: each device its own, once, then blanked at its last point.
        np.testing.assert_array_equal(samples[switch:switch + 10], other)
        assert not samples[switch + 10:, 2:].any()


@pytest.mark.parametrize("mode", ["frame", "pull", "no with block"])
def test_ctrl_c_ends_the_script_with_the_beam_dark(tmp_path, mode):
    # Without a with block the session is closed at the interpreter's exit.
    done, played = run_device_script(tmp_path, script(f"""
        frame = np.array([[i * 10, 100, 4095, 4095, 1, 1] for i in range(200)], dtype=np.uint16)
        def stream(dac):
            if "{mode}" == "pull":
                dac.on_fill(lambda least, most: frame[:most])
            else:
                dac.submit(frame)
            dac.arm()
            print("streaming", flush=True)
            while True:
                time.sleep(0.01)
        if "{mode}" == "no with block":
            stream(glintraven.open())
        with glintraven.open() as dac:
            stream(dac)
        """), "--seconds", "1")
    assert "streaming" in done.stdout and "KeyboardInterrupt" in done.stderr, done.stderr
    samples = played["VGR000001"]
    assert samples[:, 2:].any(axis=1).sum() > 1000
    assert not samples[-1][2:].any()


def test_device_errors_are_the_packages_exceptions(tmp_path):
    done, _ = run_device_script(tmp_path, script("""
        cases = []
        try:
            glintraven.open("NO-SUCH-SERIAL")
        except glintraven.NoDeviceError as error:
            cases.append(("no device", str(error)))
        dac = glintraven.open()
        try:
            glintraven.open("VGR000001")
        except glintraven.BusyError as error:
            cases.append(("second session", str(error)))
        try:
            dac.submit(np.full((3, 6), 5000, dtype=np.uint16))
        except ValueError as error:
            cases.append(("bad frame", str(error)))
        for rate in (0, -5, 2**32):
            try:
                dac.set_rate(rate)
            except glintraven.InvalidArgumentError as error:
                cases.append(("bad rate", type(error).__name__))
        try:
            dac.set_rate(30001)
        except glintraven.InvalidArgumentError as error:
            cases.append(("rate over", str(error)))
        # Refused by its length before any conversion: within 1 GB more of address space
        # (converting it would take 2.4 GB).
        import resource
        with open("/proc/self/status") as status:
            in_use = [int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize")][0]
        resource.setrlimit(resource.RLIMIT_AS, (in_use + 2**30, resource.RLIM_INFINITY))
        try:
            dac.submit(np.broadcast_to(np.zeros(4, dtype=np.float32), (10**8, 4)))
        except ValueError as error:
            cases.append(("long frame", str(error)))
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)
        dac.close()
        dac.close()
        # A bad profile refused with the reader's words, as the Profile class gives them.
        with open(sys.argv[0] + ".bad.toml", "w") as file:
            file.write("scale-x = 1\\nrotate = 'ten'\\n")
        for path in (sys.argv[0] + ".bad.toml", sys.argv[0] + ".absent.toml"):
            try:
                glintraven.open(profile=path)
            except (ValueError, FileNotFoundError) as error:
                try:
                    glintraven.Profile(path)
                except type(error) as again:
                    cases.append(("bad profile", str(error) == str(again) and str(error)))
        try:
            dac.arm()
        except glintraven.ClosedError as error:
            cases.append(("closed", str(error)))
        print(cases)
        assert [name for name, _ in cases] == [
            "no device", "second session", "bad frame", "bad rate", "bad rate", "bad rate",
            "rate over", "long frame", "bad profile", "bad profile", "closed"]
        # The library's texts of what the calls met.
        assert cases[0][1] == ("glintraven_open: no GlintRaven with serial number "
                               "NO-SUCH-SERIAL is attached"), cases[0]
        assert cases[1][1] == ("glintraven_open: VGR000001: Another process or session holds "
                               "the GlintRaven."), cases[1]
        assert "row 0, column 0" in cases[2][1]
        assert cases[6][1] == ("glintraven_set_rate: rate 30001 is outside 1..30000, the "
                               "device's highest"), cases[6]
        assert cases[7][1] == "a frame holds 1 to 1000000 points, not 100000000"
        assert ".bad.toml:2:" in cases[8][1] and "rotate" in cases[8][1]
        assert ".absent.toml" in cases[9][1]
        """))
    assert done.returncode == 0, done.stdout + done.stderr


def test_an_unplugged_device_without_reconnect_raises_disconnected(tmp_path):
    done, played = run_device_script(tmp_path, script("""
        with glintraven.open(reconnect=False) as dac:
            dac.submit(np.zeros((100, 4)) + [0, 0, 1, 1])
            dac.arm()
            deadline = time.monotonic() + 10
            try:
                while time.monotonic() < deadline:
                    dac.submit(np.zeros((100, 4)) + [0, 0, 1, 1])
                    time.sleep(0.02)
            except glintraven.DisconnectedError as error:
                print("disconnected:", error)
        """), "--vanish-after", "300")
    assert "disconnected:" in done.stdout, done.stdout + done.stderr


def test_an_unplugged_device_that_returns_plays_again(tmp_path):
    done, played = run_device_script(tmp_path, script("""
        frame = np.array([[i * 20, 300, 4095, 0, 1, 0] for i in range(100)], dtype=np.uint16)
        with glintraven.open(reconnect=True) as dac:
            dac.submit(frame)
            dac.arm()
            states = set()
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                status = dac.status()
                states.add(status.state)
                if status.reconnects >= 1 and status.state == "streaming":
                    break
                time.sleep(0.01)
            time.sleep(0.3)  # playing again after the return
            status = dac.status()
        print("states:", sorted(states), "reconnects:", status.reconnects)
        assert "reconnecting" in states and status.reconnects >= 1, (states, status)
        """), "--vanish-after", "300", "--replug-after", "500")
    assert done.returncode == 0, done.stdout + done.stderr
    # The frame repeats after the return as before it: the table holds the device's
    # samples of both times, each whole repetitions of the frame but for the cut ends.
    samples = played["VGR000001"]
    lit = samples[samples[:, 2] > 0]
    frame = np.array([[i * 20, 300, 4095, 0, 1, 0] for i in range(100)])
    # About 0.3 s before the device went and 0.3 s after it returned, at 30,000 points/s.
    assert len(lit) > 12000
    starts = np.flatnonzero(lit[:, 0] == 0)
    runs = [lit[start:end] for start, end in zip(starts[:-1], starts[1:])]
    whole = [run for run in runs if len(run) == 100]
    # Every run is the whole frame, but the one the device's going cut short.
    assert len(runs) - len(whole) <= 1
    for run in whole:
        np.testing.assert_array_equal(run, frame)
    assert not samples[-1][2:].any()


def test_every_library_code_has_an_exception_of_its_own():
    codes = glintraven._glintraven._error_codes
    assert sorted(codes) == list(range(-13, 0))
    classes = {code: glintraven.errors.exception_for(code) for code in codes}
    assert len(set(classes.values())) == len(codes)
    for code, cls in classes.items():
        assert issubclass(cls, glintraven.Error) and cls is not glintraven.Error
        assert cls.code == code and getattr(glintraven, cls.__name__) is cls
    assert glintraven.errors.exception_for(-99) is glintraven.Error


def test_opening_without_a_device_outside_the_virtual_bus_is_no_device():
    # The tests' own process sees no virtual device.
    if glintraven.list_devices():
        pytest.skip("a real GlintRaven is attached")
    with pytest.raises(glintraven.NoDeviceError):
        glintraven.open()


def test_a_session_dropped_inside_its_own_fill_closes_after_it_dark(tmp_path):
    done, played = run_device_script(tmp_path, script("""
        frame = np.array([[i * 50, 700, 4095, 0, 1, 0] for i in range(64)], dtype=np.uint16)
        held, calls = [glintraven.open()], [0]
        def fill(least, most):
            calls[0] += 1
            if calls[0] == 20:
                held.clear()  # the session's last reference
            return frame[:most]
        held[0].on_fill(fill)
        held[0].arm()
        deadline = time.monotonic() + 2
        while held and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.3)
        # Closed once the fill returned: the device is free again.
        with glintraven.open() as again:
            print("reopened", again.status().state)
        print("calls", calls[0])
        """), timeout=30)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "reopened disarmed" in done.stdout, done.stdout
    samples = played["VGR000001"]
    assert samples[:, 2].any() and not samples[-1][2:].any()


def test_play_keeps_pace_over_a_generator_and_drops_no_frame(tmp_path):
    # 90 frames of 500 points at 60 fps: each plays 16.7 ms at the device's 30000 points a
    # second; a frame submitted while another waited would replace it, counted as dropped.
    done, played = run_device_script(tmp_path, script("""
        def frames():
            for k in range(90):
                yield np.array([[i, k + 1, 4095, 0, 1, 0] for i in range(500)], dtype=np.uint16)
        with glintraven.open() as dac:
            dac.arm()
            assert dac.wait_frame(timeout=0) is True  # none waits
            assert dac.play(frames(), fps=60) == 90
            assert dac.wait_frame(timeout=1.0) is True
            status = dac.status()
            assert status.frames_dropped == 0, status
            assert status.frames_played == 90, status
            assert status.next_play_ns > time.monotonic_ns(), status
            dac.disarm()
            dac.submit(np.array([[1, 1, 4095, 0, 1, 0]], dtype=np.uint16))
            began = time.monotonic()
            assert dac.wait_frame(timeout=0.1) is False  # disarmed: none starts
            assert 0.08 < time.monotonic() - began < 0.5
            dac.on_fill(lambda lo, hi: np.zeros((lo, 6), dtype=np.uint16))
            try:
                dac.wait_frame()
            except glintraven.WrongModeError:
                pass
            else:
                raise AssertionError("pull mode waited")
        """))
    assert done.returncode == 0, done.stdout + done.stderr
    rows = played["VGR000001"][:, 1]
    shown = [int(k) for k in np.unique(rows[played["VGR000001"][:, 2] > 0])]
    assert shown == list(range(1, 91)), "every frame played"


def test_a_frame_submitted_now_cuts_the_playing_one_for_a_session_and_a_group(tmp_path):
    done, played = run_device_script(tmp_path, script("""
        long = np.array([[i, 100, 4095, 0, 1, 0] for i in range(3000)], dtype=np.uint16)
        cue = np.array([[4000, 4000, 4095, 0, 1, 0]] * 300, dtype=np.uint16)
        with glintraven.open_group(["VGR000001"]) as group:
            group.submit([long])
            group.arm()
            time.sleep(0.15)
            group.submit([cue], now=True)
            assert group.wait_frames(timeout=1.0)
            time.sleep(0.05)
        with glintraven.open("VGR000002") as dac:
            dac.submit(long)
            dac.arm()
            time.sleep(0.15)
            dac.submit(cue, now=True)
            time.sleep(0.05)
        """), "--devices", "2")
    assert done.returncode == 0, done.stdout + done.stderr
    for serial in ("VGR000001", "VGR000002"):
        samples = played[serial]
        first_cue = int(np.argmax(samples[:, 1] == 4000))
        last_long = first_cue - 1 - int(np.argmax(samples[first_cue - 1::-1, 1] == 100))
        assert samples[last_long, 0] != 2999, "cut mid-pass"
        move = samples[last_long:first_cue + 1, :2].astype(float)
        assert len(move) > 3
        assert np.hypot(*np.diff(move, axis=0).T).max() <= 4095 / 32 + 1, serial
        assert not samples[last_long + 1:first_cue, 2:].any(), "the move is dark"


def test_on_event_hears_each_change_as_an_event_and_may_call_as_a_fill_may(tmp_path):
    done, _ = run_device_script(tmp_path, script("""
        heard = []
        held = []
        def on_event(device, event, error):
            heard.append((device, event, error))
            if event == glintraven.Event.ARMED:
                held[0].set_latency(60)  # returns at once, as from a fill
        with glintraven.open(on_event=on_event) as dac:
            held.append(dac)
            dac.submit(np.zeros((300, 4)) + [0, 0, 1, 1])
            dac.arm()
            time.sleep(0.3)
            assert dac.status().target_latency_ms == 60
            dac.disarm()
            time.sleep(0.1)
        assert all(isinstance(event, glintraven.Event) for _, event, _ in heard), heard
        assert [(d, e.name, x) for d, e, x in heard] == [
            (0, "CONNECTED", 0), (0, "ARMED", 0), (0, "DISARMED", 0)], heard
        """))
    assert done.returncode == 0, done.stdout + done.stderr


def test_an_exception_in_on_event_disarms_and_is_raised_by_the_next_call(tmp_path):
    done, _ = run_device_script(tmp_path, script("""
        def on_event(device, event, error):
            if event == glintraven.Event.ARMED:
                raise RuntimeError("the cue list failed")
        with glintraven.open(on_event=on_event) as dac:
            dac.submit(np.zeros((300, 4)) + [0, 0, 1, 1])
            dac.arm()
            time.sleep(0.3)
            try:
                dac.status()
            except RuntimeError as error:
                print(f"raised: {error}")
            assert dac.status().state == "disarmed"
            time.sleep(0.2)
        with glintraven.open_group(["VGR000001"], on_event=on_event) as group:
            group.submit([np.zeros((300, 4)) + [0, 0, 1, 1]])
            group.arm()
            time.sleep(0.2)
            try:
                group.status(0)
            except RuntimeError as error:
                print(f"group raised: {error}")
            assert group.status(0).state == "disarmed"
        """))
    assert done.returncode == 0, done.stdout + done.stderr
    assert "raised: the cue list failed" in done.stdout
    assert "group raised: the cue list failed" in done.stdout


def test_latency_and_a_groups_rate_change_while_playing(tmp_path):
    done, _ = run_device_script(tmp_path, script("""
        with glintraven.open(latency_ms=20) as dac:
            dac.submit(np.zeros((300, 4)) + [0, 0, 1, 1])
            dac.arm()
            time.sleep(0.2)
            dac.set_latency(100)
            time.sleep(0.3)
            assert dac.status().target_latency_ms == 100
            assert 80 < dac.status().latency_ms < 120, dac.status()
            for wrong in (glintraven.MIN_LATENCY_MS - 1, glintraven.MAX_LATENCY_MS + 1):
                try:
                    dac.set_latency(wrong)
                    raise AssertionError(wrong)
                except glintraven.InvalidArgumentError:
                    pass
        heard = []
        with glintraven.open_group(["VGR000001", "VGR000002"], rate=30000,
                                   on_event=lambda d, e, x: heard.append((d, e))) as group:
            group.submit([np.zeros((600, 4)) + [0, 0, 1, 1]] * 2)
            group.arm()
            time.sleep(0.2)
            group.set_rate(20000)
            time.sleep(0.3)
            assert [group.status(i).rate for i in range(2)] == [20000, 20000]
            try:
                group.set_rate(30001)
                raise AssertionError("30001 taken")
            except glintraven.InvalidArgumentError:
                pass
        assert (0, glintraven.Event.ARMED) in heard and (1, glintraven.Event.ARMED) in heard
        """), "--devices", "2")
    assert done.returncode == 0, done.stdout + done.stderr
