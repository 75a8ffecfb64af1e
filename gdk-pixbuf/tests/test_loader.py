"""The loader through GdkPixbuf's own programs and bindings, against the pcxfilter
program's PPM of the same files."""

import os
import shlex
import shutil
import subprocess
import sys
import urllib.parse

import pytest

import pcx_reference as ref

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# GdkPixbufError's codes.
CORRUPT_IMAGE, INSUFFICIENT_MEMORY, UNKNOWN_TYPE = 0, 1, 3


def rgb_of(pixbuf):
    assert (pixbuf.get_n_channels(), pixbuf.get_has_alpha(), pixbuf.get_bits_per_sample()) == (
        3,
        False,
        8,
    )
    data = pixbuf.read_pixel_bytes().get_data()
    row, stride = pixbuf.get_width() * 3, pixbuf.get_rowstride()
    return b"".join(data[y * stride : y * stride + row] for y in range(pixbuf.get_height()))


def assert_same_picture(pixbuf, reference, case):
    width, height, pixels = reference
    assert (pixbuf.get_width(), pixbuf.get_height()) == (width, height), case
    assert rgb_of(pixbuf) == pixels, case


def write_dcx(tmp_path):
    path = tmp_path / "fax.dcx"
    path.write_bytes(ref.make_dcx([ref.read_data(name) for name in ref.DCX_PAGES]))
    return str(path)


def test_query_loaders_lists_the_module(query_output):
    assert query_output.returncode == 0, query_output.stderr.decode(errors="replace")
    lines = query_output.stdout.decode().splitlines()
    entry = [line for line in lines if line and not line.startswith("#")]
    assert entry[0] == f'"{os.environ["GDK_PIXBUF_LOADER"]}"'
    assert entry[1].startswith('"pcx" 4 ')  # name, flags (thread-safe)
    assert entry[2] == '"image/vnd.zbrush.pcx" "image/x-pcx" "image/x-dcx" ""'
    assert entry[3] == '"pcx" "dcx" ""'
    assert '"\\n\\005\\001" "" 100' in entry  # version 5, run-length coded
    assert '"\\261h\\336:" "" 100' in entry  # the DCX key


def test_new_from_file_gives_the_programs_pixels(pixbuf, dcx_type, tmp_path):
    for name in ref.FIXTURES:
        path = ref.data_path(name)
        assert_same_picture(pixbuf.Pixbuf.new_from_file(path), ref.cli_ppm(path), name)
    dcx = write_dcx(tmp_path)
    first = pixbuf.Pixbuf.new_from_file(dcx)
    assert_same_picture(first, ref.cli_ppm(dcx, "--page", "1"), "DCX")
    assert first.get_option("dcx-pages") == "3"


def test_recognised_by_content_whatever_the_name(pixbuf, dcx_type, tmp_path):
    for name in ("ppmtopcx-8bit-33x17.pcx", "graphicsmagick-8bit-uncompressed-41x7.pcx"):
        unnamed = tmp_path / "picture"
        shutil.copyfile(ref.data_path(name), unnamed)
        info, _width, _height = pixbuf.Pixbuf.get_file_info(str(unnamed))
        assert info is not None and info.get_name() == "pcx", name
    unnamed = tmp_path / "pages"
    shutil.copyfile(write_dcx(tmp_path), unnamed)
    assert pixbuf.Pixbuf.get_file_info(str(unnamed))[0].get_name() == "pcx"


def test_nameless_bytes_of_every_version_find_the_loader(pixbuf, dcx_type, tmp_path):
    """GdkPixbuf picks the loader by the content type that GIO guesses from the bytes:
    the installed MIME rule knows the versions that the system's own rule leaves out."""
    for version in (1, 2, 3, 4, 5):
        data = ref.make_pcx(20, 10, version=version)
        loaded = load_incrementally(pixbuf, data, 4096)
        assert (loaded.get_width(), loaded.get_height()) == (20, 10), version
        unnamed = tmp_path / f"picture-{version}"
        unnamed.write_bytes(data)
        assert pixbuf.Pixbuf.new_from_file(str(unnamed)).get_width() == 20, version


def test_resolution_options(pixbuf, tmp_path):
    for dpi in ((150, 150), (300, 300)):
        path = tmp_path / f"dpi-{dpi[0]}.pcx"
        path.write_bytes(ref.make_pcx(20, 10, dpi=dpi))
        loaded = pixbuf.Pixbuf.new_from_file(str(path))
        assert (loaded.get_option("x-dpi"), loaded.get_option("y-dpi")) == (str(dpi[0]),) * 2
        assert loaded.get_option("dcx-pages") is None


def load_incrementally(pixbuf, data, chunk=1, type_name=None):
    loader = pixbuf.PixbufLoader.new_with_type(type_name) if type_name else pixbuf.PixbufLoader()
    for pos in range(0, len(data), chunk):
        loader.write(data[pos : pos + chunk])
    loader.close()
    return loader.get_pixbuf()


def test_incremental_loader_one_byte_at_a_time(pixbuf, dcx_type, tmp_path):
    for name in (
        "ppmtopcx-1bit-37x13.pcx",
        "ppmtopcx-4planes-29x11.pcx",
        "ppmtopcx-8bit-33x17.pcx",
        "ppmtopcx-24bit-31x19.pcx",
    ):
        path = ref.data_path(name)
        loaded = load_incrementally(pixbuf, ref.read_data(name))
        assert_same_picture(loaded, ref.cli_ppm(path), name)
    dcx = write_dcx(tmp_path)
    with open(dcx, "rb") as file:
        data = file.read()
    assert_same_picture(load_incrementally(pixbuf, data), ref.cli_ppm(dcx, "--page", "1"), "DCX")
    big = ref.data_path("ppmtopcx-4planes-157x130.pcx")
    assert_same_picture(
        load_incrementally(pixbuf, ref.read_data("ppmtopcx-4planes-157x130.pcx"), 4096, "pcx"),
        ref.cli_ppm(big),
        "in chunks",
    )


def test_size_requests_are_scaled_by_gdk_pixbuf(pixbuf):
    path = ref.data_path("ppmtopcx-4planes-157x130.pcx")
    scaled = pixbuf.Pixbuf.new_from_file_at_size(path, 64, 64)
    assert (scaled.get_width(), scaled.get_height()) == (64, 53)


def damaged_inputs():
    dcx = ref.make_dcx([ref.read_data("ppmtopcx-8bit-33x17.pcx")])
    return (
        # case, bytes, GdkPixbufError code
        ("nothing", b"", CORRUPT_IMAGE),
        (
            "a header the filter does not read",
            ref.read_data("ppmtopcx-2bit-21x7.pcx"),
            UNKNOWN_TYPE,
        ),
        ("ends in its header", ref.make_pcx(30, 20)[:10], UNKNOWN_TYPE),
        ("a line of text", b"hello\n", UNKNOWN_TYPE),
        ("8 bits without room for the end palette", ref.make_pcx(30, 20)[:300], CORRUPT_IMAGE),
        ("DCX table without its end", dcx[:12], CORRUPT_IMAGE),
        ("DCX page past the end", dcx[:8] + b"\xff\xff\x00\x00" + dcx[12:], CORRUPT_IMAGE),
        (
            "header of 30000 x 30000 pixels",
            ref.make_pcx(30000, 30000, lines=[]),
            INSUFFICIENT_MEMORY,
        ),
        ("a PNG file", b"\x89PNG\r\n\x1a\n" + b"\0" * 200, UNKNOWN_TYPE),
        ("a PNG file shorter than a header", b"\x89PNG\r\n\x1a\n" + b"\0" * 20, UNKNOWN_TYPE),
        ("text", b"not a picture at all, just some words\n" * 40, UNKNOWN_TYPE),
    )


def test_damaged_and_foreign_files_give_errors(pixbuf, tmp_path):
    from gi.repository import GLib

    for case, data, code in damaged_inputs():
        with pytest.raises(GLib.Error) as caught:
            load_incrementally(pixbuf, data, 1000, "pcx")
        error = caught.value
        assert error.domain == "gdk-pixbuf-error-quark", case
        assert error.code == code, f"{case}: {error.message}"
        assert error.message and not error.message.startswith("pcx:"), case
        # Through a file, where GdkPixbuf picks the loader by the signature.
        if data[:1] == b"\x0a" or data[:4] == b"\xb1\x68\xde\x3a":
            path = tmp_path / "damaged.pcx"
            path.write_bytes(data)
            with pytest.raises(GLib.Error) as caught:
                pixbuf.Pixbuf.new_from_file(str(path))
            assert caught.value.code == code, case


def thumbnailer_command(size, source, output):
    """The Exec line of the thumbnailer entry, with its fields filled in."""
    with open(os.path.join(SOURCE_DIR, "pcxfilter.thumbnailer")) as entry:
        fields = dict(line.rstrip("\n").split("=", 1) for line in entry if "=" in line)
    assert "image/x-dcx" in fields["MimeType"].split(";")
    uri = "file://" + urllib.parse.quote(os.path.abspath(source))
    values = {"%s": str(size), "%u": uri, "%o": output}
    return [values.get(word, word) for word in shlex.split(fields["Exec"])], fields["TryExec"]


def test_thumbnailer_writes_a_thumbnail_of_the_size(pixbuf, dcx_type, tmp_path):
    cases = (
        # file, thumbnail size
        (ref.data_path("ppmtopcx-1bit-301x150.pcx"), (128, 64)),
        (ref.data_path("ppmtopcx-4planes-157x130.pcx"), (128, 106)),
        # Smaller pictures are enlarged to the size.
        (write_dcx(tmp_path), (128, 78)),
    )
    for source, expected in cases:
        output = str(tmp_path / (os.path.basename(source) + ".png"))
        command, try_exec = thumbnailer_command(128, source, output)
        if shutil.which(try_exec) is None:
            pytest.skip(f"{try_exec} is not installed (Debian: libgdk-pixbuf2.0-bin)")
        run = subprocess.run(command, stderr=subprocess.PIPE, check=False)
        assert run.returncode == 0, run.stderr.decode(errors="replace")
        thumbnail = pixbuf.Pixbuf.new_from_file(output)
        assert pixbuf.Pixbuf.get_file_info(output)[0].get_name() == "png"
        assert (thumbnail.get_width(), thumbnail.get_height()) == expected, source
    bad = tmp_path / "bad.pcx"
    bad.write_bytes(ref.make_pcx(30, 20)[:300])
    command, _ = thumbnailer_command(128, bad, str(tmp_path / "bad.png"))
    run = subprocess.run(command, stderr=subprocess.PIPE, check=False)
    assert run.returncode != 0 and not (tmp_path / "bad.png").exists()
    assert b"damaged" in run.stderr


GUESS = """
import sys
from gi.repository import Gio
with open(sys.argv[1], "rb") as file:
    data = file.read()
print(Gio.content_type_guess(None, data)[0], Gio.content_type_guess(sys.argv[2], None)[0])
"""


def test_mime_entry_names_dcx_files(tmp_path):
    update = shutil.which("update-mime-database")
    if update is None:
        pytest.skip("update-mime-database is not installed (Debian: shared-mime-info)")
    packages = tmp_path / "share" / "mime" / "packages"
    packages.mkdir(parents=True)
    shutil.copyfile(os.path.join(SOURCE_DIR, "pcxfilter-mime.xml"), packages / "pcxfilter.xml")
    subprocess.run([update, str(tmp_path / "share" / "mime")], check=True)
    environment = dict(
        os.environ, XDG_DATA_HOME=str(tmp_path / "share"), XDG_DATA_DIRS="/usr/share"
    )
    unnamed = tmp_path / "pages"
    shutil.copyfile(write_dcx(tmp_path), unnamed)
    run = subprocess.run(
        [sys.executable, "-c", GUESS, str(unnamed), "fax.dcx"],
        env=environment,
        stdout=subprocess.PIPE,
        check=True,
    )
    assert run.stdout.decode().split() == ["image/x-dcx", "image/x-dcx"]
