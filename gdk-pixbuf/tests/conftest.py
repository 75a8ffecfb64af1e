"""GdkPixbuf reads its loaders from a private cache that lists only the built
loader (PNG, which the thumbnailer writes, is built into GdkPixbuf), named by
GDK_PIXBUF_MODULE_FILE before GdkPixbuf is first used in this process. GdkPixbuf
picks a loader by the content type that GIO guesses from the MIME database, so the
DCX type is added as the install adds it: here in a private XDG_DATA_HOME."""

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

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UPDATE_MIME = shutil.which("update-mime-database")
if UPDATE_MIME:
    MIME_DIR = os.path.join(CACHE_DIR, "share", "mime")
    os.makedirs(os.path.join(MIME_DIR, "packages"))
    shutil.copyfile(
        os.path.join(SOURCE_DIR, "pcxfilter-mime.xml"),
        os.path.join(MIME_DIR, "packages", "pcxfilter.xml"),
    )
    subprocess.run([UPDATE_MIME, MIME_DIR], check=True)
    os.environ["XDG_DATA_HOME"] = os.path.join(CACHE_DIR, "share")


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
        pytest.skip(
            f"GdkPixbuf's introspection data is missing (Debian: gir1.2-gdkpixbuf-2.0): {error}"
        )
    return GdkPixbuf


@pytest.fixture(scope="session")
def dcx_type():
    """The MIME database knows DCX files."""
    if UPDATE_MIME is None:
        pytest.skip("update-mime-database is not installed (Debian: shared-mime-info)")
