"""What the clients' tests compare with: the pcxfilter program's PPM of a file, the
fixture files of every layout, and DCX files built from them."""

import os
import struct
import subprocess

DATA_DIR = os.environ.get(
    "PCX_TEST_DATA_DIR", os.path.join(os.path.dirname(__file__), "..", "data")
)

# One file of every layout the filter reads, and the writers' quirks the loader
# must recognise (stored bytes, a window that does not start at 0,0).
FIXTURES = (
    "ppmtopcx-1bit-37x13.pcx",
    "pillow-1bit-37x13.pcx",
    "ppmtopcx-2planes-21x7.pcx",
    "ppmtopcx-3planes-19x9.pcx",
    "ppmtopcx-4planes-29x11.pcx",
    "ppmtopcx-4bit-29x11.pcx",
    "ppmtopcx-8bit-33x17.pcx",
    "ppmtopcx-8bit-offset-33x17.pcx",
    "graphicsmagick-8bit-uncompressed-41x7.pcx",
    "imagemagick-8bit-256x1.pcx",
    "ppmtopcx-24bit-31x19.pcx",
    "imagemagick-24bit-31x19.pcx",
)

DCX_PAGES = ("ppmtopcx-24bit-31x19.pcx", "ppmtopcx-8bit-33x17.pcx", "ppmtopcx-1bit-37x13.pcx")


def data_path(name):
    return os.path.join(DATA_DIR, name)


def read_data(name):
    with open(data_path(name), "rb") as file:
        return file.read()


def make_dcx(pages):
    """A DCX file of the given PCX files' bytes: the key, the page offsets ended by
    0, then the pages in order."""
    offset = 4 + 4 * (len(pages) + 1)
    table = []
    for page in pages:
        table.append(offset)
        offset += len(page)
    return struct.pack(f"<I{len(pages) + 1}I", 0x3ADE68B1, *table, 0) + b"".join(pages)


def parse_ppm(data):
    """(width, height, RGB bytes) of a binary PPM with a maximum of 255."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, maximum = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    assert magic == b"P6" and maximum == 255, (magic, maximum)
    pixels = data[pos + 1 : pos + 1 + width * height * 3]
    assert len(pixels) == width * height * 3
    return width, height, pixels


def cli_ppm(path, *options):
    """The pcxfilter program's PPM of `path`, imported with `options`."""
    command = [os.environ["PCXFILTER_CLI"], "import", "-q", *options, "--format", "ppm", path, "-"]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    return parse_ppm(run.stdout)


def rle(line):
    """One line run-length coded as PCX writers code it."""
    out = bytearray()
    pos = 0
    while pos < len(line):
        value = line[pos]
        count = 1
        while pos + count < len(line) and line[pos + count] == value and count < 63:
            count += 1
        if count > 1 or value >= 0xC0:
            out += bytes((0xC0 | count, value))
        else:
            out.append(value)
        pos += count
    return bytes(out)


def make_pcx(width, height, bits=8, planes=1, version=5, dpi=(72, 72), lines=None, tail=True):
    """A PCX file built here: a 128-byte header, `lines` (each plane's bytes of a
    line, as one bytes object per line; default all zero) coded in runs, and for
    one plane of 8 bits the 256-colour palette at the end (a grey ramp) unless `tail` is false."""
    bytes_per_line = (width * bits + 15) // 16 * 2
    header = struct.pack(
        "<BBBBHHHHHH48sBBHHHH54s",
        10,
        version,
        1,
        bits,
        0,
        0,
        width - 1,
        height - 1,
        dpi[0],
        dpi[1],
        bytes(range(48)),
        0,
        planes,
        bytes_per_line,
        1,
        0,
        0,
        b"\0" * 54,
    )
    if lines is None:
        lines = [b"\0" * (bytes_per_line * planes)] * height
    body = b"".join(rle(line) for line in lines)
    palette = (
        b"\x0c" + bytes(i // 3 for i in range(768)) if bits == 8 and planes == 1 and tail else b""
    )
    return header + body + palette
