"""The glintraven package from the source tree: the pure-Python files as they are, and the
compiled module built by the project's own CMake for the interpreter that runs this."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent


def project_version():
    """The project's one version, from its top-level CMakeLists.txt."""
    text = (PROJECT / "CMakeLists.txt").read_text()
    return re.search(r"project\(glintraven VERSION ([0-9.]+)", text).group(1)


class cmake_build_ext(build_ext):
    """Configures the project with CMake (without its tests and benchmarks) and builds the
    module's target alone; the module is then copied where setuptools wants it."""

    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cmake", "-S", str(PROJECT), "-B", str(build_dir),
                        "-DCMAKE_BUILD_TYPE=Release", "-DGLINTRAVEN_BUILD_TESTS=OFF",
                        "-DGLINTRAVEN_BUILD_BENCH=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "glintraven_python",
                        "-j", jobs], check=True)
        built = next((build_dir / "python" / "glintraven").glob("_glintraven*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="glintraven",
    version=project_version(),
    description="GlintRaven laser output for Python: frames as NumPy arrays, ILDA, drawings, "
                "text and projector profiles",
    packages=["glintraven"],
    package_dir={"glintraven": "glintraven"},
    package_data={"glintraven": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("glintraven._glintraven", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
    python_requires=">=3.11",
    install_requires=["numpy"],
    zip_safe=False,
)
