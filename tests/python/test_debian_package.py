"""The Debian package python3-glintraven: its own package, which lintian passes, that
depends on NumPy and the module's libraries but not on the C package (whose package holds
no Python, see the install's check), and whose files import in Debian's python."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
FILES = ["__init__.py", "__init__.pyi", "py.typed", "errors.py", "frames.py", "content.py",
         "device.py"]


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    for tool in ("dpkg-deb", "dpkg-shlibdeps", "lintian"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    module = os.environ.get("GLINTRAVEN_PYTHON_MODULE")
    if not module:
        pytest.fail("GLINTRAVEN_PYTHON_MODULE names no built module")
    out = tmp_path_factory.mktemp("package")
    done = subprocess.run([SOURCE / "packaging/linux/python_package.sh", module, SOURCE,
                           "9.8.7", out, *FILES], capture_output=True, text=True, check=True)
    return pathlib.Path(done.stdout.strip())


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_the_package_depends_on_numpy_and_the_modules_libraries(deb):
    assert field(deb, "Package") == "python3-glintraven" and field(deb, "Version") == "9.8.7"
    depends = field(deb, "Depends")
    for package in ("python3-numpy", "libcairo2", "libpugixml1v5", "libstdc++6", "libusb-1.0-0"):
        assert package in depends
    # The module holds the streaming library: the C package is recommended, not needed.
    assert "glintraven" not in depends.replace("python3-glintraven", "")
    assert "glintraven" in field(deb, "Recommends")
    lintian = subprocess.run(["lintian", "--fail-on", "error", deb], capture_output=True,
                             text=True)
    assert lintian.returncode == 0, lintian.stdout


def test_the_packaged_files_import_in_debians_python(deb, tmp_path):
    subprocess.run(["dpkg-deb", "-x", deb, tmp_path], check=True)
    site = tmp_path / "usr/lib/python3/dist-packages"
    assert sorted(p.name for p in (site / "glintraven").iterdir() if p.suffix != ".so") == \
        sorted(FILES)
    env = dict(os.environ, PYTHONPATH=str(site))
    done = subprocess.run([sys.executable, "-c", "import glintraven; print(glintraven.__file__);"
                           "print(len(glintraven.draw_text('A')))"], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    where, points = done.stdout.split()
    assert where.startswith(str(site)) and int(points) > 10
