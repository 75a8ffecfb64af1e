"""The pcxfilter module as a Python program uses it, against the pcxfilter program's
PPM of the same files."""

import ctypes
import gc
import os
import subprocess
import sys
import threading

import pytest

import pcx_reference as ref
import pcxfilter
from pcxfilter import _native


def rgb_of(picture):
    """The picture's pixels as packed RGB bytes, through its buffer."""
    view = picture.pixels.cast("B") if picture.pixels.ndim != 1 else picture.pixels
    channels = 3 if picture.mode == "RGB" else 1
    row = picture.width * channels
    out = bytearray()
    for y in range(picture.height):
        line = bytes(view[y * picture.stride : y * picture.stride + row])
        if channels == 3:
            out += line
        else:
            for index in line:
                out += picture.palette[3 * index : 3 * index + 3]
    return bytes(out)


def assert_same_picture(picture, reference):
    width, height, pixels = reference
    assert (picture.width, picture.height) == (width, height)
    got = rgb_of(picture)
    if got != pixels:
        first = next(i for i in range(len(got)) if got[i] != pixels[i]) // 3
        pytest.fail(
            f"pixel {first % width},{first // width}: {got[3 * first : 3 * first + 3].hex()}"
            f" instead of {pixels[3 * first : 3 * first + 3].hex()}"
        )


# Options of open() and the same import's options on the command line.
OPTION_CASES = (
    ({}, ()),
    ({"reduce": 2}, ("--reduce", "2")),
    ({"invert": True}, ("--invert",)),
    ({"screen_depth": 8}, ("--screen-depth", "8")),
)


@pytest.mark.parametrize("name", ref.FIXTURES)
def test_pixels_equal_the_programs_ppm(name):
    path = ref.data_path(name)
    for options, arguments in OPTION_CASES:
        picture = pcxfilter.open(path, **options)
        assert_same_picture(picture, ref.cli_ppm(path, *arguments))


def test_bytes_and_paths_give_the_same_picture(tmp_path):
    data = ref.read_data("ppmtopcx-8bit-33x17.pcx")
    reference = ref.cli_ppm(ref.data_path("ppmtopcx-8bit-33x17.pcx"))
    for source in (
        data,
        bytearray(data),
        memoryview(data),
        ref.data_path("ppmtopcx-8bit-33x17.pcx"),
    ):
        assert_same_picture(pcxfilter.open(source), reference)
    from pathlib import Path

    assert_same_picture(pcxfilter.open(Path(ref.data_path("ppmtopcx-8bit-33x17.pcx"))), reference)
    with pytest.raises(TypeError):
        pcxfilter.open(5)


def test_modes_palettes_and_sizes():
    cases = (
        # file, options, mode, palette length (colours), units per inch
        ("ppmtopcx-1bit-37x13.pcx", {}, "1", 2),
        ("ppmtopcx-8bit-33x17.pcx", {}, "P", None),
        ("ppmtopcx-24bit-243x70.pcx", {}, "RGB", None),
        ("ppmtopcx-24bit-243x70.pcx", {"screen_depth": 8}, "P", None),
    )
    for name, options, mode, colours in cases:
        picture = pcxfilter.open(ref.data_path(name), **options)
        assert picture.mode == mode, name
        if mode == "RGB":
            assert picture.palette is None
        else:
            assert 0 < len(picture.palette) <= 768 and len(picture.palette) % 3 == 0
            if colours:
                assert len(picture.palette) == 3 * colours
        if mode == "1":
            assert picture.palette == b"\x00\x00\x00\xff\xff\xff"
            assert set(bytes(picture.pixels.cast("B"))) <= {0, 1}

    dims = pcxfilter.open(ref.make_pcx(45, 7, dpi=(150, 150)))
    assert (dims.width, dims.height, dims.size, dims.units_per_inch) == (45, 7, (45, 7), 150)
    assert dims.colour_source == "256-colour palette at the end"
    assert dims.warning == ""
    short = pcxfilter.open(ref.make_pcx(30, 20, planes=3)[:200])
    assert "ends before the picture does" in short.warning
    half = pcxfilter.open(ref.make_pcx(45, 7), reduce=2)
    assert (half.width, half.height) == (23, 4)


def library_pixels(picture):
    """The address of the pixels as the C API gives them."""
    address, stride = ctypes.c_void_p(), ctypes.c_size_t()
    if picture.mode == "RGB":
        assert (
            _native.lib.pcx_picture_rgb(
                picture._handle, ctypes.byref(address), ctypes.byref(stride)
            )
            == 0
        )
    else:
        palette, count = ctypes.c_void_p(), ctypes.c_int()
        status = _native.lib.pcx_picture_indexed(
            picture._handle,
            ctypes.byref(palette),
            ctypes.byref(count),
            ctypes.byref(address),
            ctypes.byref(stride),
        )
        assert status == 0
    return address.value


def test_numpy_takes_the_pixels_without_a_copy():
    numpy = pytest.importorskip("numpy", reason="numpy is not installed (Debian: python3-numpy)")
    for name in ("ppmtopcx-24bit-31x19.pcx", "ppmtopcx-8bit-33x17.pcx", "ppmtopcx-1bit-37x13.pcx"):
        picture = pcxfilter.open(ref.data_path(name))
        array = numpy.asarray(picture)
        view = numpy.asarray(picture.pixels)
        expected_shape = (picture.height, picture.width) + ((3,) if picture.mode == "RGB" else ())
        assert array.shape == expected_shape, name
        assert array.dtype == numpy.uint8
        assert array.__array_interface__["data"][0] == library_pixels(picture), name
        assert view.__array_interface__["data"][0] == library_pixels(picture), name
        assert not array.flags.writeable
        width, height, pixels = ref.cli_ppm(ref.data_path(name))
        expected = numpy.frombuffer(pixels, numpy.uint8).reshape(height, width, 3)
        if picture.mode == "RGB":
            numpy.testing.assert_array_equal(array, expected)
        else:
            palette = numpy.frombuffer(picture.palette, numpy.uint8).reshape(-1, 3)
            numpy.testing.assert_array_equal(palette[array], expected)


def test_views_keep_the_picture_alive():
    numpy = pytest.importorskip("numpy", reason="numpy is not installed (Debian: python3-numpy)")
    path = ref.data_path("ppmtopcx-24bit-31x19.pcx")
    expected = rgb_of(pcxfilter.open(path))
    array = numpy.asarray(pcxfilter.open(path))
    view = pcxfilter.open(path).pixels
    gc.collect()
    # Other imports would reuse freed memory.
    for _ in range(3):
        pcxfilter.open(ref.data_path("ppmtopcx-4planes-157x130.pcx"))
    assert array.tobytes() == expected
    assert view.tobytes() == expected
    with pytest.raises(TypeError):
        view[0, 0, 0] = 1


def test_pillow_maps_palette_pictures_without_a_copy():
    image_module = pytest.importorskip(
        "PIL.Image", reason="Pillow is not installed (Debian: python3-pil)"
    )
    for name in (
        "ppmtopcx-8bit-33x17.pcx",
        "ppmtopcx-1bit-37x13.pcx",
        "ppmtopcx-4planes-29x11.pcx",
    ):
        picture = pcxfilter.open(ref.data_path(name))
        assert picture.mode in ("P", "1")
        image = image_module.frombuffer(
            "P", picture.size, picture.pixels, "raw", "P", picture.stride, 1
        )
        # Pillow marks the images it maps onto a buffer read-only; decoded ones are not.
        assert image.readonly == 1, name
        image.putpalette(picture.palette)
        width, height, pixels = ref.cli_ppm(ref.data_path(name))
        assert image.convert("RGB").tobytes() == pixels, name
    # Pillow holds RGB in four bytes a pixel, so it decodes (copies) true colour,
    # and its decoders take bytes, not views.
    picture = pcxfilter.open(ref.data_path("ppmtopcx-24bit-243x70.pcx"))
    image = image_module.frombuffer(
        "RGB", picture.size, picture.pixels.tobytes(), "raw", "RGB", picture.stride, 1
    )
    assert image.tobytes() == ref.cli_ppm(ref.data_path("ppmtopcx-24bit-243x70.pcx"))[2]


def damaged_dcx():
    # The table's ending 0 is missing: the file ends inside it.
    return ref.make_dcx([ref.read_data("ppmtopcx-8bit-33x17.pcx")])[:8]


def cancel_at_once(_percent):
    return True


# case, source, options of open(), exception, filter's result code
ERROR_CASES = (
    ("missing file", "/nonexistent/scan.pcx", {}, pcxfilter.OpenError, None),
    ("empty input", b"", {}, pcxfilter.EmptyError, None),
    ("words", b"not a picture, just some words\n" * 10, {}, pcxfilter.NotPCXError, 5301),
    (
        "a header the filter does not read",
        ref.data_path("ppmtopcx-2bit-21x7.pcx"),
        {},
        pcxfilter.NotPCXError,
        5301,
    ),
    ("file ends in its header", ref.make_pcx(30, 20)[:10], {}, pcxfilter.NotPCXError, 5309),
    ("a line of text", b"hello\n", {}, pcxfilter.NotPCXError, 5309),
    ("damaged DCX table", "damaged-dcx", {}, pcxfilter.DCXError, None),
    ("no such page", "dcx", {"page": 4}, pcxfilter.PageError, None),
    (
        "more pixels than the limit",
        ref.make_pcx(30000, 30000, lines=[]),
        {},
        pcxfilter.TooLargeError,
        None,
    ),
    (
        "more work than the budget",
        ref.make_pcx(30, 30, planes=3),
        {"screen_depth": 8, "max_pixels": 1000},
        pcxfilter.BudgetError,
        None,
    ),
    (
        "cancelled by the callback",
        ref.make_pcx(30, 20),
        {"progress": cancel_at_once},
        pcxfilter.CancelledError,
        5310,
    ),
    (
        "strict on a short file",
        ref.make_pcx(30, 20, planes=3)[:200],
        {"strict": True},
        pcxfilter.TruncatedError,
        0,
    ),
    ("bad reduction", ref.make_pcx(30, 20), {"reduce": 3}, pcxfilter.ArgumentError, None),
    ("bad screen depth", ref.make_pcx(30, 20), {"screen_depth": 0}, pcxfilter.ArgumentError, None),
)


def test_each_failure_raises_its_exception():
    sources = {
        "damaged-dcx": damaged_dcx(),
        "dcx": ref.make_dcx([ref.read_data(name) for name in ref.DCX_PAGES]),
    }
    for case, source, options, expected, result in ERROR_CASES:
        source = sources.get(source, source) if isinstance(source, str) else source
        try:
            pcxfilter.open(source, **options)
        except pcxfilter.Error as raised:
            error = raised
        else:
            pytest.fail(f"{case}: no exception")
        assert type(error) is expected, f"{case}: {error!r}"
        assert error.status == expected.status, case
        assert error.result == result, case
        assert error.message and str(error) == error.message, case
    assert issubclass(pcxfilter.OpenError, OSError)
    assert issubclass(pcxfilter.ArgumentError, ValueError)
    assert issubclass(pcxfilter.NoMemoryError, MemoryError)


def test_output_failures_raise_their_exceptions(tmp_path):
    picture = pcxfilter.open(ref.data_path("ppmtopcx-8bit-33x17.pcx"))
    cases = (
        ("unknown extension", lambda: picture.save(tmp_path / "out.xyz"), pcxfilter.FormatError),
        (
            "unknown format",
            lambda: picture.save(tmp_path / "out.png", format="jpeg"),
            pcxfilter.FormatError,
        ),
        ("missing folder", lambda: picture.save(tmp_path / "no" / "out.png"), pcxfilter.WriteError),
        ("unknown metafile kind", lambda: picture.metafile("wmf"), pcxfilter.ArgumentError),
    )
    for case, action, expected in cases:
        with pytest.raises(expected) as caught:
            action()
        assert caught.value.result is None, case
    assert sorted(os.listdir(tmp_path)) == []


def test_progress_callback_sees_the_bar_and_can_cancel():
    data = ref.read_data("ppmtopcx-4planes-157x130.pcx")
    seen = []
    pcxfilter.open(data, progress=seen.append)
    assert seen and seen == sorted(seen) and 0 <= seen[0] and seen[-1] <= 100

    calls = []

    def cancel_later(percent):
        calls.append(percent)
        return len(calls) >= 3

    with pytest.raises(pcxfilter.CancelledError) as caught:
        pcxfilter.open(data, progress=cancel_later)
    assert caught.value.result == 5310
    assert len(calls) == 3

    class Stop(Exception):
        pass

    def raise_stop(percent):
        raise Stop(percent)

    with pytest.raises(Stop):
        pcxfilter.open(data, progress=raise_stop)

    def reenter(_percent):
        pcxfilter.open(data)

    with pytest.raises(RuntimeError, match="callback"):
        pcxfilter.open(data, progress=reenter)
    # The library is usable afterwards.
    assert pcxfilter.open(data).size == (157, 130)


def test_two_threads_importing_at_once():
    names = ("ppmtopcx-24bit-243x70.pcx", "ppmtopcx-4planes-157x130.pcx")
    expected = {name: ref.cli_ppm(ref.data_path(name))[2] for name in names}
    bad = ref.make_pcx(30, 20)[:10]
    start = threading.Barrier(2)
    failures = []

    def work(name):
        start.wait()
        for round_ in range(15):
            if rgb_of(pcxfilter.open(ref.data_path(name))) != expected[name]:
                failures.append(f"{name}: round {round_}: other pixels")
            # Each thread's failure message is its own.
            try:
                pcxfilter.open(bad)
            except pcxfilter.FilterError as error:
                if not error.message.startswith("memory:") or error.result != 5309:
                    failures.append(f"{name}: round {round_}: {error.message} ({error.result})")

    threads = [threading.Thread(target=work, args=(name,)) for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_dcx_pages(tmp_path):
    path = tmp_path / "fax.dcx"
    path.write_bytes(ref.make_dcx([ref.read_data(name) for name in ref.DCX_PAGES]))
    document = pcxfilter.pages(path)
    assert len(document) == len(ref.DCX_PAGES)
    for number, picture in enumerate(document, start=1):
        assert_same_picture(picture, ref.cli_ppm(str(path), "--page", str(number)))
    assert_same_picture(document[-1], ref.cli_ppm(str(path), "--page", "3"))
    assert [p.size for p in document[1:]] == [(33, 17), (37, 13)]
    with pytest.raises(IndexError):
        document[3]
    assert_same_picture(pcxfilter.open(path), ref.cli_ppm(str(path), "--page", "1"))
    assert_same_picture(pcxfilter.open(path, page=2), ref.cli_ppm(str(path), "--page", "2"))
    halves = pcxfilter.pages(path.read_bytes(), reduce=2)
    assert [p.size for p in halves] == [(16, 10), (17, 9), (19, 7)]

    single = pcxfilter.pages(ref.data_path("ppmtopcx-8bit-33x17.pcx"))
    assert len(single) == 1 and single[0].size == (33, 17)


def test_metafiles_are_the_programs(tmp_path):
    path = ref.data_path("ppmtopcx-8bit-33x17.pcx")
    picture = pcxfilter.open(path, screen_depth=8)
    for exact, arguments in ((False, ()), (True, ("--exact",))):
        output = tmp_path / f"cli-{exact}.wmf"
        subprocess.run(
            [
                os.environ["PCXFILTER_CLI"],
                "import",
                "-q",
                "--screen-depth",
                "8",
                *arguments,
                path,
                str(output),
            ],
            check=True,
        )
        written = output.read_bytes()
        kind = "exact" if exact else "portable"
        assert picture.metafile(kind) == written[22:], kind
        if not exact:
            assert picture.metafile("placeable") == written
    placeable = picture.metafile("placeable")
    assert placeable[:4] == b"\xd7\xcd\xc6\x9a"
    assert picture.metafile()[:4] == b"\x01\x00\x09\x00"


MAGIC = {
    "wmf": b"\xd7\xcd\xc6\x9a",
    "png": b"\x89PNG",
    "bmp": b"BM",
    "ppm": b"P6",
    "tiff": (b"II*\x00", b"MM\x00*"),
    "pdf": b"%PDF",
}


def test_save_writes_every_format(tmp_path):
    path = ref.data_path("ppmtopcx-24bit-31x19.pcx")
    picture = pcxfilter.open(path)
    assert sorted(pcxfilter.FORMATS) == sorted(MAGIC)
    for name in pcxfilter.FORMATS:
        by_extension = tmp_path / f"picture.{name}"
        picture.save(by_extension)
        by_format = tmp_path / f"{name}-without-extension"
        picture.save(by_format, format=name)
        for output in (by_extension, by_format):
            head = output.read_bytes()[:4]
            assert head.startswith(MAGIC[name]), (name, head)
    assert ref.parse_ppm((tmp_path / "picture.ppm").read_bytes()) == ref.cli_ppm(path)
    image_module = pytest.importorskip(
        "PIL.Image", reason="Pillow is not installed (Debian: python3-pil)"
    )
    with image_module.open(tmp_path / "picture.png") as png:
        assert png.convert("RGB").tobytes() == ref.cli_ppm(path)[2]


def test_usage_example_runs(tmp_path):
    usage_path = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "usage.md")
    with open(usage_path) as usage:
        lines = usage.read().splitlines()
    start = lines.index("    import pcxfilter")
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    examples = tmp_path / "examples"
    examples.mkdir()
    source = os.path.join(os.path.dirname(usage_path), "..", "examples", "rose.pcx")
    (examples / "rose.pcx").write_bytes(open(source, "rb").read())
    subprocess.run([sys.executable, "-c", "\n".join(block)], cwd=tmp_path, check=True)
    assert (tmp_path / "rose.png").read_bytes()[:4] == b"\x89PNG"
