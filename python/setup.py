"""Records in the built package where libpcxhost is (pcxfilter/_location.py), so the
installed module loads it without a search: PCXHOST_LIBRARY, else libpcxhost.so in
the libdir that pkg-config gives for pcxfilter. Without either, the module searches
at import (PCXHOST_LIBRARY, then the dynamic linker's paths)."""

import os
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py


def host_library():
    path = os.environ.get("PCXHOST_LIBRARY")
    if path:
        return os.path.abspath(path)
    try:
        run = subprocess.run(
            ["pkg-config", "--variable=libdir", "pcxfilter"],
            stdout=subprocess.PIPE,
            text=True,
            check=True,
        )
    except (OSError, subprocess.CalledProcessError):
        return None
    candidate = os.path.join(run.stdout.strip(), "libpcxhost.so")
    return candidate if os.path.exists(candidate) else None


class BuildWithLocation(build_py):
    def run(self):
        super().run()
        path = host_library()
        if path:
            with open(os.path.join(self.build_lib, "pcxfilter", "_location.py"), "w") as file:
                file.write(f"LIBRARY = {path!r}\n")


setup(cmdclass={"build_py": BuildWithLocation})
