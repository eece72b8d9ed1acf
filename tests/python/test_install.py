"""pip installs the package from the source tree into a fresh virtual environment, with
Debian's setuptools and nothing from an index, and the examples run from there."""

import os
import pathlib
import shlex
import subprocess
import sys

import pytest
from conftest import played_table, program, python_command, real_ilda_file

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples" / "python"


@pytest.fixture(scope="module")
def venv_python(tmp_path_factory):
    venv = tmp_path_factory.mktemp("venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = venv / "bin" / "python3"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                           "--no-cache-dir", SOURCE / "python"], cwd=venv, env=env,
                          capture_output=True, text=True, timeout=1200)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    return python, env


def run_outside(venv_python, tmp_path, *args):
    python, env = venv_python
    return subprocess.run([python, *map(str, args)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=300)


def test_the_installed_package_is_the_venvs_and_has_the_projects_version(venv_python, tmp_path):
    done = run_outside(venv_python, tmp_path, "-c",
                       "import glintraven; print(glintraven.__version__, glintraven.__file__)")
    assert done.returncode == 0, done.stderr
    version, where = done.stdout.split()
    import glintraven
    assert version == glintraven.__version__
    assert where.startswith(str(venv_python[0].parent.parent))
    stubs = pathlib.Path(where).with_name("__init__.pyi")
    assert "class Profile" in stubs.read_text()


@pytest.mark.parametrize("example, args", [
    ("lissajous.py", ["--seconds", "1"]),
    ("ilda_show.py", ["@show-format5-12frames.ild"]),
    ("scrolling_text.py", ["HELLO", "--seconds", "3"]),
])
def test_examples_run_from_outside_the_source_tree(venv_python, tmp_path, example, args):
    args = [str(real_ilda_file(a[1:])) if a.startswith("@") else a for a in args]
    python, env = venv_python
    command = python_command(EXAMPLES / example, *args).replace(shlex.quote(sys.executable),
                                                                shlex.quote(str(python)), 1)
    table = tmp_path / "played.csv"
    done = subprocess.run([program("glintraven_virtual"), "--samples", table, "--", "sh", "-c",
                           command], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    rows = played_table(table)
    lit = [r for r in rows if r["output_enabled"] == "1" and int(r["a"]) > 0]
    assert len(lit) > 3000
    last = rows[-1]
    assert (last["a"], last["b"], last["c"], last["d"]) == ("0", "0", "0", "0")
    assert run_outside(venv_python, tmp_path, EXAMPLES / example, *args, "--preview",
                       "p.png").returncode == 0
    assert (tmp_path / "p.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
