"""What the Python package's tests share: the programs of the build, the real ILDA files,
the s= lines of a program's output, and runs on the virtual GlintRaven."""

import csv
import os
import pathlib
import shlex
import subprocess
import sys

import numpy as np
import pytest

BIN_DIR = pathlib.Path(os.environ.get("GLINTRAVEN_BIN_DIR", "build-werror/bin")).resolve()
ILDA_DIR = pathlib.Path(os.environ.get("GLINTRAVEN_ILDA_SAMPLES_DIR", "../shared/ilda"))


def program(name):
    path = BIN_DIR / name
    if not path.exists():
        pytest.fail(f"{path} is not built")
    return str(path)


def run_program(name, *args, stdin=None, check=True):
    """Runs a program of the build; returns its CompletedProcess (text)."""
    done = subprocess.run([program(name), *map(str, args)], input=stdin, capture_output=True,
                          text=True, timeout=120)
    if check and done.returncode != 0:
        pytest.fail(f"{name} {' '.join(map(str, args))} exited {done.returncode}: {done.stderr}")
    return done


def sample_lines(text):
    """The values of every s= line of a command stream, as an (N, 6) int array."""
    rows = [[int(v) for v in line[2:].split(",")] for line in text.splitlines()
            if line.startswith("s=")]
    return np.array(rows, dtype=np.int64).reshape(-1, 6)


def real_ilda_file(name):
    path = ILDA_DIR / name
    if not path.exists():
        if os.environ.get("CI") == "true":
            pytest.fail(f"no real ILDA files in {ILDA_DIR} (CI must have them)")
        pytest.skip(f"no real ILDA files in {ILDA_DIR} (kept beside the checkout)")
    return path


def run_virtual(command, *options, timeout=120):
    """Runs the shell `command` under glintraven_virtual with `options`; returns the
    CompletedProcess. The package is found by the command's python as by the tests'."""
    return subprocess.run([program("glintraven_virtual"), *map(str, options), "--", "sh", "-c",
                           command], capture_output=True, text=True, timeout=timeout)


def python_command(script_path, *args):
    """The shell words that run a script with the tests' interpreter."""
    return " ".join(shlex.quote(str(word)) for word in (sys.executable, script_path, *args))


def played_table(path):
    """The rows of the virtual tool's table of played samples, by column name."""
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


def run_device_script(tmp_path, script, *options, timeout=120):
    """Runs the Python `script` under glintraven_virtual (the device exists before the
    process starts) with the played samples written; returns (CompletedProcess, {serial:
    (N, 6) played values}, {serial: played rows}). The rows are those played with the
    output enabled."""
    path = tmp_path / "script.py"
    path.write_text(script)
    table = tmp_path / "played.csv"
    done = run_virtual(python_command(path), "--samples", table, *options, timeout=timeout)
    tables = {}
    for file in sorted(tmp_path.glob("played*.csv")):
        rows = [r for r in played_table(file) if r["output_enabled"] == "1"]
        serial = file.stem.partition("-")[2] or "VGR000001"
        tables[serial] = np.array([[int(r[k]) for k in "xyabcd"] for r in rows],
                                  dtype=np.int64).reshape(-1, 6)
    return done, tables
