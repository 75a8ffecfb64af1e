"""The installed package: what `cmake --install` puts in place, and the usage
guide's recipe of a virtual environment that pip installs the source into without
fetching anything."""

import ctypes.util
import os
import re
import shutil
import subprocess
import sys

import pytest

import pcx_reference as ref

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIR = os.path.dirname(PYTHON_DIR)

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
    assert sorted(os.listdir(package)) == [
        "__init__.py",
        "_build.py",
        "_native.py",
        "errors.py",
        "py.typed",
    ]
    build = {}
    with open(os.path.join(package, "_build.py")) as file:
        exec(file.read(), build)
    assert os.path.isabs(build["LIBRARY"]) and "libpcxhost" in os.path.basename(build["LIBRARY"])
    assert build["VERSION"] == project_version()
    # The staged package, told where the build's library is, imports a picture.
    environment = dict(without(os.environ, "PYTHONPATH"), PYTHONPATH=os.path.dirname(package))
    output = run_python(
        sys.executable, environment, "-c", USE, ref.data_path("ppmtopcx-8bit-33x17.pcx")
    )
    assert output.split() == [os.path.join(package, "__init__.py"), "33", "17", "P"]


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as file:
        return re.search(r"project\(pcxfilter VERSION ([0-9.]+)", file.read()).group(1)


def usage_block(first_line):
    """The indented block of docs/usage.md that starts with `first_line`."""
    with open(os.path.join(SOURCE_DIR, "docs", "usage.md")) as usage:
        lines = usage.read().splitlines()
    start = lines.index("    " + first_line)
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block) + "\n"


@pytest.fixture(scope="module")
def installed_prefix(tmp_path_factory):
    """The build's library, program and filter installed under a prefix of their
    own, as `make install PREFIX=...` puts them."""
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run(
        [
            os.environ["CMAKE_COMMAND"],
            "--install",
            os.environ["PCX_BUILD_DIR"],
            "--prefix",
            str(prefix),
            "--component",
            "Unspecified",
        ],
        stdout=subprocess.DEVNULL,
        check=True,
    )
    return prefix


def a_clean_environment(**settings):
    """What a shell of a new user has: no PYTHONPATH, no library named, no pip
    settings; in a sanitized build, the sanitizers' runtime that its library needs."""
    names = ("PATH", "HOME", "LANG", "TMPDIR", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")
    kept = {k: v for k, v in os.environ.items() if k in names}
    kept["PATH"] = "/usr/bin:/bin"  # the system's python3, not another on the PATH
    return dict(kept, **settings)


def venv_with_pip(python, folder):
    made = subprocess.run(
        [python, "-m", "venv", str(folder)], stderr=subprocess.PIPE, check=False
    )
    if made.returncode != 0:
        pytest.skip(f"no venv with pip for {python} (Debian: python3-venv): {made.stderr.decode()}")


def test_the_venv_recipe_of_the_usage_guide_runs_offline(tmp_path, installed_prefix):
    recipe = usage_block("python3 -m venv venv")
    assert "pip install python/" in recipe and "--system-site-packages" not in recipe
    # The recipe's python/ and the project's version beside it, from a folder of its own.
    (tmp_path / "python").symlink_to(PYTHON_DIR)
    venv_with_pip("/usr/bin/python3", tmp_path / "probe")  # skips where venv is missing
    shutil.rmtree(tmp_path / "probe")
    pkgconfig = str(installed_prefix / "lib" / "pkgconfig")
    run = subprocess.run(
        ["/bin/sh", "-ec", recipe],
        cwd=tmp_path,
        env=a_clean_environment(PKG_CONFIG_PATH=pkgconfig),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
    )
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    assert run.stdout.decode().split()[-1] == project_version()
    # The package found the prefix's library by itself, and its pixels are the program's.
    python = str(tmp_path / "venv" / "bin" / "python")
    output = run_python(
        python, a_clean_environment(), "-c", USE, ref.data_path("ppmtopcx-24bit-243x70.pcx")
    )
    installed, width, height, mode = output.split()
    assert installed.startswith(str(tmp_path / "venv")) and (width, height, mode) == (
        "243",
        "70",
        "RGB",
    )
    check = "import pcxfilter, os; print(pcxfilter._native.lib._name)"
    assert run_python(python, a_clean_environment(), "-c", check).strip().startswith(
        str(installed_prefix)
    )
    listed = run_python(python, a_clean_environment(), "-m", "pip", "list", "--format=freeze")
    assert f"pcxfilter=={project_version()}" in listed.split()
    # The package is typed.
    site = run_python(python, a_clean_environment(), "-c", "import pcxfilter; print(pcxfilter.__file__)")
    assert os.path.exists(os.path.join(os.path.dirname(site.strip()), "py.typed"))


def test_pip_refuses_when_no_library_is_installed(tmp_path):
    if ctypes.util.find_library("pcxhost"):
        pytest.skip("this machine has the library installed where the dynamic linker finds it")
    venv_with_pip("/usr/bin/python3", tmp_path / "venv")
    empty = tmp_path / "no-pkgconfig"
    empty.mkdir()
    run = subprocess.run(
        [str(tmp_path / "venv" / "bin" / "pip"), "install", PYTHON_DIR],
        cwd=tmp_path,
        env=a_clean_environment(PKG_CONFIG_LIBDIR=str(empty)),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        check=False,
    )
    output = run.stdout.decode(errors="replace")
    assert run.returncode != 0, output
    assert "the host library libpcxhost is not installed" in output
    assert "PKG_CONFIG_PATH" in output
