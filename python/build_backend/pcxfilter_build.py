"""The build backend of the pcxfilter package (PEP 517), in the source tree so that
pip builds it with nothing to fetch: the package is pure Python, so a wheel is a
zip file of its sources and its metadata.

At build time it finds the installed host library and records its place in the
wheel (pcxfilter/_build.py, beside the project's version): pkg-config's libdir of
pcxhost (PKG_CONFIG_PATH names a prefix outside the system's), or else the
dynamic linker's standard places. Where neither knows it, the build refuses.
"""

import base64
import ctypes.util
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import zipfile

NAME = "pcxfilter"
SOURCE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
SUMMARY = "PCX and DCX pictures imported through the PCX filter, over libpcxhost"
REQUIRES_PYTHON = ">=3.8"
SONAME = "libpcxhost.so.1"


def project_version():
    """The version of the project's CMakeLists.txt, one folder up; or, for sources
    without it, the installed library's."""
    cmake = os.path.join(SOURCE, "..", "CMakeLists.txt")
    if os.path.exists(cmake):
        with open(cmake, encoding="utf-8") as file:
            found = re.search(r"project\(\s*pcxfilter\s+VERSION\s+([0-9.]+)", file.read())
        if found:
            return found.group(1)
    version = pkg_config("--modversion")
    if version:
        return version
    refuse("cannot tell the version: no ../CMakeLists.txt, and pkg-config knows no pcxhost")


def pkg_config(*arguments):
    try:
        run = subprocess.run(
            ["pkg-config", *arguments, "pcxhost"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            universal_newlines=True,
            check=False,
        )
    except OSError:
        return None
    return run.stdout.strip() if run.returncode == 0 else None


def host_library():
    """The installed library's path, None where the dynamic linker finds it."""
    libdir = pkg_config("--variable=libdir")
    if libdir:
        for name in (SONAME, "libpcxhost.so"):
            path = os.path.normpath(os.path.join(libdir, name))
            if os.path.exists(path):
                return path
    if ctypes.util.find_library("pcxhost"):
        return None
    refuse(
        "the host library libpcxhost is not installed where this build can find it: "
        "pkg-config knows no pcxhost (set PKG_CONFIG_PATH to PREFIX/lib/pkgconfig of "
        "an installation under another prefix), and the dynamic linker finds no "
        f"{SONAME}. Install pcxfilter first (make install, or its Debian package)."
    )


def refuse(message):
    print(f"pcxfilter: {message}", file=sys.stderr)
    raise SystemExit(1)


def package_files():
    """(name in the archive, bytes) of the package's sources."""
    folder = os.path.join(SOURCE, NAME)
    for name in sorted(os.listdir(folder)):
        if (name.endswith(".py") and name != "_build.py") or name == "py.typed":
            with open(os.path.join(folder, name), "rb") as file:
                yield f"{NAME}/{name}", file.read()


def metadata(version):
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as file:
        readme = file.read()
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {version}\n"
        f"Summary: {SUMMARY}\n"
        "License: MIT\n"
        f"Requires-Python: {REQUIRES_PYTHON}\n"
        "Description-Content-Type: text/markdown\n"
        f"\n{readme}"
    )


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


# ---- The hooks of PEP 517 ------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = project_version()
    library = host_library()
    build = f"LIBRARY = {library!r}\nVERSION = {version!r}\n"
    info = f"{NAME}-{version}.dist-info"
    files = list(package_files()) + [
        (f"{NAME}/_build.py", build.encode()),
        (f"{info}/METADATA", metadata(version).encode()),
        (
            f"{info}/WHEEL",
            b"Wheel-Version: 1.0\nGenerator: pcxfilter_build\nRoot-Is-Purelib: true\n"
            b"Tag: py3-none-any\n",
        ),
        (f"{info}/top_level.txt", f"{NAME}\n".encode()),
    ]
    wheel = f"{NAME}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w", zipfile.ZIP_DEFLATED) as out:
        record = ""
        for name, data in files:
            out.writestr(name, data)
            record += record_line(name, data)
        out.writestr(f"{info}/RECORD", record + f"{info}/RECORD,,\n")
    return wheel


def build_sdist(sdist_directory, config_settings=None):
    version = project_version()
    base = f"{NAME}-{version}"
    sdist = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist), "w:gz") as out:
        for name in ("pyproject.toml", "README.md", "build_backend/pcxfilter_build.py"):
            out.add(os.path.join(SOURCE, name), f"{base}/{name}")
        for name, _data in package_files():
            out.add(os.path.join(SOURCE, name), f"{base}/{name}")
        pkg_info = os.path.join(sdist_directory, "PKG-INFO")
        with open(pkg_info, "w", encoding="utf-8") as file:
            file.write(metadata(version))
        out.add(pkg_info, f"{base}/PKG-INFO")
        os.remove(pkg_info)
    return sdist
