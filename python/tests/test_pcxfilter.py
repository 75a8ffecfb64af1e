"""The pcxfilter module as a Python program uses it, against the pcxfilter program's
PPM of the same files."""

import copy
import ctypes
import errno
import gc
import io
import os
import pathlib
import pickle
import pydoc
import re
import signal
import subprocess
import sys
import textwrap
import threading
import warnings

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
    with pytest.warns(pcxfilter.TruncatedWarning):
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
                picture._handle.value, ctypes.byref(address), ctypes.byref(stride)
            )
            == 0
        )
    else:
        palette, count = ctypes.c_void_p(), ctypes.c_int()
        status = _native.lib.pcx_picture_indexed(
            picture._handle.value,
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
    ("a line of text", b"hello\n", {}, pcxfilter.NotPCXError, 5309),
    (
        "a header the filter does not read",
        ref.data_path("ppmtopcx-2bit-21x7.pcx"),
        {},
        pcxfilter.NotPCXError,
        5301,
    ),
    ("file ends in its header", ref.make_pcx(30, 20)[:10], {}, pcxfilter.NotPCXError, 5309),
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
        assert isinstance(error, expected), f"{case}: {error!r}"
        assert error.status == expected.status, case
        assert error.result == result, case
        assert error.message, case
        assert "--" not in error.message, f"{case}: {error.message}"
    assert issubclass(pcxfilter.OpenError, OSError)
    assert issubclass(pcxfilter.ArgumentError, ValueError)
    assert issubclass(pcxfilter.NoMemoryError, MemoryError)
    assert issubclass(pcxfilter.PageError, IndexError)


def test_a_file_that_is_not_a_pcx_file_says_so(tmp_path):
    text = tmp_path / "text.pcx"
    text.write_bytes(b"hello\n")
    cases = (
        # source, message
        (text, f"{text}: not a PCX file (its first byte is 0x68; the filter answered 5309)"),
        (b"hello\n", "memory: not a PCX file (its first byte is 0x68; the filter answered 5309)"),
        (
            b"\x0a" * 50,
            "memory: not a PCX file (it holds 50 bytes, fewer than a header's 128;"
            " the filter answered 5309)",
        ),
    )
    for source, message in cases:
        with pytest.raises(pcxfilter.NotPCXError) as caught:
            pcxfilter.open(source)
        assert caught.value.message == message
        assert str(caught.value) == message
        assert caught.value.result == 5309


def test_system_failures_are_pythons_own_exceptions(tmp_path):
    picture = pcxfilter.open(ref.data_path("ppmtopcx-8bit-33x17.pcx"))
    locked = tmp_path / "locked"
    locked.mkdir()
    (locked / "scan.pcx").write_bytes(ref.read_data("ppmtopcx-8bit-33x17.pcx"))
    locked.chmod(0)
    readable = os.access(locked / "scan.pcx", os.R_OK)  # root reads it all the same
    folder = tmp_path / "folder.png"
    folder.mkdir()
    cases = [
        # case, action, Python's exception, the module's, errno, filename
        (
            "missing input",
            lambda: pcxfilter.open(tmp_path / "none.pcx"),
            FileNotFoundError,
            pcxfilter.OpenError,
            errno.ENOENT,
            str(tmp_path / "none.pcx"),
        ),
        (
            "a folder as the input",
            lambda: pcxfilter.open(tmp_path),
            IsADirectoryError,
            pcxfilter.OpenError,
            errno.EISDIR,
            str(tmp_path),
        ),
        (
            "output in a missing folder",
            lambda: picture.save(tmp_path / "none" / "out.png"),
            FileNotFoundError,
            pcxfilter.WriteError,
            errno.ENOENT,
            str(tmp_path / "none"),
        ),
        (
            "a folder as the output",
            lambda: picture.save(folder),
            IsADirectoryError,
            pcxfilter.WriteError,
            errno.EISDIR,
            str(folder),
        ),
    ]
    if not readable:
        cases.append(
            (
                "input without permission",
                lambda: pcxfilter.open(locked / "scan.pcx"),
                PermissionError,
                pcxfilter.OpenError,
                errno.EACCES,
                str(locked / "scan.pcx"),
            )
        )
    try:
        for case, action, system, own, number, filename in cases:
            with pytest.raises(system) as caught:
                action()
            error = caught.value
            assert isinstance(error, own) and isinstance(error, pcxfilter.Error), case
            assert (error.errno, error.filename) == (number, filename), case
            assert error.message and error.result is None, case
    finally:
        locked.chmod(0o755)


# options of open(), exception
ARGUMENT_CASES = (
    ({"reduce": 3}, ValueError),
    ({"reduce": "2"}, TypeError),
    ({"reduce": 2.0}, TypeError),
    ({"screen_depth": 0}, ValueError),
    ({"screen_depth": 7}, ValueError),
    ({"screen_depth": 2**33 + 8}, ValueError),
    ({"screen_depth": 2**64 + 8}, OverflowError),
    ({"page": 0}, ValueError),
    ({"page": 2**64}, OverflowError),
    ({"page": 1.5}, TypeError),
    ({"max_pixels": -1}, ValueError),
    ({"max_pixels": 2**64}, OverflowError),
    ({"timeout": -1}, ValueError),
    ({"timeout": float("nan")}, ValueError),
    ({"timeout": "1"}, TypeError),
    ({"invert": "yes"}, TypeError),
    ({"progress": 5}, TypeError),
    ({"colours": 8}, TypeError),
)


def test_arguments_are_checked_before_the_library_sees_them(tmp_path):
    path = ref.data_path("ppmtopcx-8bit-33x17.pcx")
    for options, expected in ARGUMENT_CASES:
        with pytest.raises(expected):
            pcxfilter.open(path, **options)
        if "page" not in options:
            with pytest.raises(expected):
                pcxfilter.pages(path, **options)
    picture = pcxfilter.open(path)
    (tmp_path / "v.png").write_bytes(b"")
    for action, expected in (
        (lambda: pcxfilter.open(path + "\0y"), ValueError),
        (lambda: picture.save(str(tmp_path / "v.png\0.pdf")), ValueError),
        (lambda: picture.save(tmp_path / "v.png", format="png\0"), ValueError),
        (lambda: picture.save(tmp_path / "v.png", format=1), TypeError),
        (lambda: picture.save(5), TypeError),
        (lambda: picture.metafile(1), TypeError),
        (lambda: pcxfilter.pages(path)[1.5], TypeError),
    ):
        with pytest.raises(expected):
            action()
    # The refused save wrote nothing: neither v.png nor anything else.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["v.png"]
    assert (tmp_path / "v.png").read_bytes() == b""


def test_the_exception_classes_are_the_header_s_statuses():
    header = os.path.join(os.path.dirname(__file__), "..", "..", "pcxhost", "pcxhost.h")
    with open(header) as file:
        text = file.read()
    body = re.search(r"enum pcx_status \{(.*?)\};", text, re.S).group(1)
    names = re.findall(r"^\s*(PCX_\w+)", body, re.M)
    assert names[0] == "PCX_OK"
    assert [name for name, _cls in pcxfilter.errors.STATUSES] == names[1:]
    for number, (_name, cls) in enumerate(pcxfilter.errors.STATUSES, start=1):
        assert cls.status == number and issubclass(cls, pcxfilter.Error)
        assert getattr(pcxfilter, cls.__name__) is cls
        # The library's own text of the status, for the class's meaning.
        assert _native.text(_native.lib.pcx_strerror(number)) != "unknown status"


def test_a_short_file_warns():
    short = ref.make_pcx(30, 20, planes=3)[:200]
    with pytest.warns(pcxfilter.TruncatedWarning, match="ends before the picture does") as caught:
        picture = pcxfilter.open(short)
    assert caught[0].filename == __file__
    assert picture.size == (30, 20)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pcxfilter.open(ref.make_pcx(30, 20, planes=3))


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
        ("unknown metafile kind", lambda: picture.metafile("wmf"), ValueError),
        ("a file object without a name", lambda: picture.save(io.BytesIO()), pcxfilter.FormatError),
    )
    for case, action, expected in cases:
        with pytest.raises(expected) as caught:
            action()
        assert getattr(caught.value, "result", None) is None, case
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
            except pcxfilter.NotPCXError as error:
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


def test_every_kind_of_source_gives_the_same_picture(tmp_path):
    name = "ppmtopcx-8bit-33x17.pcx"
    data = ref.read_data(name)
    reference = ref.cli_ppm(ref.data_path(name))
    with open(ref.data_path(name), "rb") as file:
        opened = pcxfilter.open(file)
    after = io.BytesIO(b"ahead" + data)
    after.seek(5)
    for source in (
        ref.data_path(name),
        pathlib.Path(ref.data_path(name)),
        data,
        bytearray(data),
        memoryview(data),
        memoryview(bytearray(b"xx" + data))[2:],
        io.BytesIO(data),
        after,
    ):
        assert_same_picture(pcxfilter.open(source), reference)
    assert_same_picture(opened, reference)
    for wrong in (5, None, io.StringIO("text"), [data]):
        with pytest.raises(TypeError):
            pcxfilter.open(wrong)
    # A file object's name names it in messages.
    with open(tmp_path / "words.pcx", "wb") as file:
        file.write(b"hello\n")
    with open(tmp_path / "words.pcx", "rb") as file:
        with pytest.raises(pcxfilter.NotPCXError, match=re.escape(f"{file.name}: not a PCX")):
            pcxfilter.open(file)


def test_pictures_are_lazy_closable_context_managers():
    numpy = pytest.importorskip("numpy", reason="numpy is not installed (Debian: python3-numpy)")
    path = ref.data_path("ppmtopcx-24bit-31x19.pcx")
    with pcxfilter.open(path) as picture:
        assert picture._pixels is None  # nothing played yet
        assert picture.size == (31, 19) and not picture.closed
        array = numpy.asarray(picture)
        view = picture.pixels
        assert picture._pixels is not None
    expected = rgb_of(pcxfilter.open(path))
    assert picture.closed
    picture.close()  # again: nothing
    for use in (
        lambda: picture.pixels,
        lambda: picture.mode,
        lambda: picture.palette,
        lambda: numpy.asarray(picture),
        lambda: picture.metafile(),
        lambda: picture.save(io.BytesIO(), "png"),
        lambda: picture.to_pil(),
        lambda: picture.__enter__(),
    ):
        with pytest.raises(ValueError, match="closed"):
            use()
    gc.collect()
    for _ in range(3):
        pcxfilter.open(ref.data_path("ppmtopcx-4planes-157x130.pcx")).pixels
    # Views taken before close() keep the memory.
    assert array.tobytes() == expected == view.tobytes()
    assert "closed" in repr(picture)


def test_pictures_and_pages_refuse_to_be_copied():
    picture = pcxfilter.open(ref.data_path("ppmtopcx-8bit-33x17.pcx"))
    document = pcxfilter.pages(ref.data_path("ppmtopcx-8bit-33x17.pcx"))
    for thing in (picture, document):
        for action in (copy.copy, copy.deepcopy, pickle.dumps, lambda t: pickle.dumps(t, 2)):
            with pytest.raises(TypeError):
                action(thing)
    # Still usable, and freed once.
    assert picture.mode == "P" and document[0].size == (33, 17)


def test_save_to_file_objects(tmp_path):
    path = ref.data_path("ppmtopcx-24bit-31x19.pcx")
    picture = pcxfilter.open(path)
    for name in pcxfilter.FORMATS:
        by_path = tmp_path / f"picture.{name}"
        picture.save(by_path)
        memory = io.BytesIO()
        picture.save(memory, name)
        with open(tmp_path / f"named.{name}", "wb") as file:
            picture.save(file)
        if name not in ("pdf", "tiff"):  # these hold the time they were written
            assert memory.getvalue() == by_path.read_bytes(), name
            assert (tmp_path / f"named.{name}").read_bytes() == by_path.read_bytes(), name
    assert ref.parse_ppm((tmp_path / "named.ppm").read_bytes()) == ref.cli_ppm(path)


def test_pages_are_imported_once_each(tmp_path):
    path = tmp_path / "fax.dcx"
    path.write_bytes(ref.make_dcx([ref.read_data(name) for name in ref.DCX_PAGES]))
    seen = []
    with pcxfilter.pages(path, progress=seen.append) as document:
        first = list(document)
        calls = len(seen)
        assert [p.size for p in document] == [(31, 19), (33, 17), (37, 13)]
        assert all(a is b for a, b in zip(first, document))
        assert document[-1] is first[2] and document[1:] == first[1:]
        assert len(seen) == calls
    assert document.closed and all(p.closed for p in first)
    with pytest.raises(ValueError):
        document[0]


def test_to_pil_maps_palette_pictures_and_decodes_the_rest():
    image_module = pytest.importorskip(
        "PIL.Image", reason="Pillow is not installed (Debian: python3-pil)"
    )
    for name, mode, mapped in (
        ("ppmtopcx-8bit-33x17.pcx", "P", True),
        ("ppmtopcx-4planes-29x11.pcx", "P", True),
        ("ppmtopcx-1bit-37x13.pcx", "1", False),
        ("ppmtopcx-24bit-243x70.pcx", "RGB", False),
    ):
        picture = pcxfilter.open(ref.data_path(name))
        image = picture.to_pil()
        assert isinstance(image, image_module.Image) and image.mode == mode, name
        assert bool(image.readonly) == mapped, name
        assert image.info["dpi"] == (picture.units_per_inch,) * 2, name
        assert image.convert("RGB").tobytes() == ref.cli_ppm(ref.data_path(name))[2], name
        with image_module.open(ref.data_path(name)) as theirs:
            assert image.size == theirs.size, name


CTRL_C = """
import os, signal, sys, pcxfilter
data = open(sys.argv[1], "rb").read()
calls = []
def press_ctrl_c(percent):
    calls.append(percent)
    if len(calls) == 2:
        os.kill(os.getpid(), signal.SIGINT)
for round_ in range(5):
    calls.clear()
    try:
        pcxfilter.open(data, progress=press_ctrl_c)
    except KeyboardInterrupt:
        # The filter's Cancel ended it: no progress after the next report.
        assert len(calls) == 2, calls
    else:
        sys.exit(f"round {round_}: no KeyboardInterrupt")
    # No exception left behind, nothing cancels the next import.
    print(pcxfilter.open(data).size, len(calls))
"""


def test_ctrl_c_cancels_the_import_and_is_raised():
    run = subprocess.run(
        [sys.executable, "-c", CTRL_C, ref.data_path("ppmtopcx-4planes-157x130.pcx")],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
    )
    assert run.returncode == 0, run.stderr.decode()
    assert run.stderr == b"", run.stderr.decode()  # no "Exception ignored"
    assert run.stdout.decode().splitlines() == ["(157, 130) 2"] * 5


def test_help_reads_well():
    text = pydoc.render_doc(pcxfilter, renderer=pydoc.plaintext)
    for name in pcxfilter.__all__:
        value = getattr(pcxfilter, name)
        if callable(value):
            assert value.__doc__, name
    for name in pcxfilter.errors.__all__:
        assert getattr(pcxfilter.errors, name).__doc__, name
    assert "errors" in text and "NotPCXError" in text
    # Each exception is documented once, in help(pcxfilter.errors), not here.
    assert "class NotPCXError" not in text
    assert len(text.splitlines()) < 600


def test_version_is_the_projects():
    cmake = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
    with open(cmake) as file:
        version = re.search(r"project\(pcxfilter VERSION ([0-9.]+)", file.read()).group(1)
    assert pcxfilter.__version__ == version == pcxfilter.version()


def test_pages_save_as_one_page_set_as_the_program_does(tmp_path):
    path = tmp_path / "fax.dcx"
    path.write_bytes(ref.make_dcx([ref.read_data(name) for name in ref.DCX_PAGES]))
    for name in ("pages.tiff", "pages.pdf"):
        subprocess.run(
            [os.environ["PCXFILTER_CLI"], "import", "-q", str(path), str(tmp_path / f"cli-{name}")],
            check=True,
        )
        with pcxfilter.pages(path) as document:
            assert document.dcx
            document.save(tmp_path / name)
            with open(tmp_path / f"file-{name}", "wb") as file:
                document.save(file)
        expected = (tmp_path / f"cli-{name}").read_bytes()
        assert (tmp_path / name).read_bytes() == expected, name
        assert (tmp_path / f"file-{name}").read_bytes() == expected, name
    single = pcxfilter.pages(ref.data_path("ppmtopcx-8bit-33x17.pcx"))
    assert not single.dcx
    for action, expected in (
        (lambda: single.save(tmp_path / "one.png"), pcxfilter.FormatError),
        (lambda: single.save(io.BytesIO(), "tiff"), TypeError),
        (lambda: single.save(tmp_path / "none" / "one.tiff"), FileNotFoundError),
    ):
        with pytest.raises(expected):
            action()
