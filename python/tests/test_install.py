"""The installed package: what `cmake --install` puts in place, and a virtual
environment's pip install of the source without fetching anything."""

import os
import shutil
import subprocess
import sys

import pytest

import pcx_reference as ref

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

USE = """
import sys, pcxfilter
picture = pcxfilter.open(sys.argv[1])
print(pcxfilter.__file__, picture.width, picture.height, picture.mode)
"""


def run_python(python, environment, *arguments):
    run = subprocess.run(
        [python, *arguments],
        env=environment,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
    )
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    return run.stdout.decode()


def without(environment, *names):
    return {key: value for key, value in environment.items() if key not in names}


def test_cmake_install_stages_the_package(tmp_path):
    stage = tmp_path / "stage"
    subprocess.run(
        [
            os.environ["CMAKE_COMMAND"],
            "--install",
            os.environ["PCX_BUILD_DIR"],
            "--component",
            "python",
        ],
        env=dict(os.environ, DESTDIR=str(stage)),
        stdout=subprocess.DEVNULL,
        check=True,
    )
    found = [root for root, _dirs, files in os.walk(stage) if "__init__.py" in files]
    assert len(found) == 1 and found[0].endswith(os.path.join("", "pcxfilter"))
    package = found[0]
    assert sorted(os.listdir(package)) == ["__init__.py", "_location.py", "_native.py"]
    location = {}
    with open(os.path.join(package, "_location.py")) as file:
        exec(file.read(), location)
    assert os.path.isabs(location["LIBRARY"]) and "libpcxhost" in os.path.basename(
        location["LIBRARY"]
    )
    # The staged package, told where the build's library is, imports a picture.
    environment = dict(without(os.environ, "PYTHONPATH"), PYTHONPATH=os.path.dirname(package))
    output = run_python(
        sys.executable, environment, "-c", USE, ref.data_path("ppmtopcx-8bit-33x17.pcx")
    )
    assert output.split() == [os.path.join(package, "__init__.py"), "33", "17", "P"]


def test_pip_installs_into_a_virtual_environment_offline(tmp_path):
    venv = tmp_path / "venv"
    # Debian's site packages give the environment the wheel package that pip builds with.
    made = subprocess.run(
        [sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
        stderr=subprocess.PIPE,
        check=False,
    )
    if made.returncode != 0:
        pytest.skip(
            f"no venv with pip for {sys.executable} (Debian: python3-venv): {made.stderr.decode()}"
        )
    python = str(venv / "bin" / "python")
    # A copy, since setuptools builds in the project's folder.
    source = tmp_path / "source"
    shutil.copytree(
        PYTHON_DIR,
        source,
        ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"),
    )
    environment = dict(
        without(os.environ, "PYTHONPATH"), PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1"
    )
    subprocess.run(
        [python, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index", str(source)],
        env=environment,
        cwd=tmp_path,
        check=True,
    )
    # The build recorded the library's place: the package finds it without being told.
    output = run_python(
        python,
        without(environment, "PCXHOST_LIBRARY"),
        "-c",
        USE,
        ref.data_path("ppmtopcx-24bit-243x70.pcx"),
    )
    installed, width, height, mode = output.split()
    assert installed.startswith(str(venv)) and (width, height, mode) == ("243", "70", "RGB")
