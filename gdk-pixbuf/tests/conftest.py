"""GdkPixbuf reads its loaders from a private cache that lists only the built
loader (PNG, which the thumbnailer writes, is built into GdkPixbuf), named by
GDK_PIXBUF_MODULE_FILE before GdkPixbuf is first used in this process."""

import atexit
import os
import shutil
import subprocess
import tempfile

import pytest

CACHE_DIR = tempfile.mkdtemp(prefix="pcxfilter-pixbuf-")
atexit.register(shutil.rmtree, CACHE_DIR, True)
CACHE = os.path.join(CACHE_DIR, "loaders.cache")
QUERY = subprocess.run(
    [os.environ["GDK_PIXBUF_QUERY_LOADERS"], os.environ["GDK_PIXBUF_LOADER"]],
    stdout=subprocess.PIPE,
    stderr=subprocess.PIPE,
    check=False,
)
with open(CACHE, "wb") as cache:
    cache.write(QUERY.stdout)
os.environ["GDK_PIXBUF_MODULE_FILE"] = CACHE


@pytest.fixture(scope="session")
def query_output():
    return QUERY


@pytest.fixture(scope="session")
def pixbuf():
    gi = pytest.importorskip("gi", reason="PyGObject is not installed (Debian: python3-gi)")
    try:
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
    except (ImportError, ValueError) as error:
        pytest.skip(f"GdkPixbuf's introspection data is missing (Debian: gir1.2-gdkpixbuf-2.0): {error}")
    return GdkPixbuf
