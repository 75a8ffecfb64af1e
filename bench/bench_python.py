"""The Python module beside Pillow on the same files, in one run.

    python3 bench/bench_python.py [--rounds N] [--small-only]

with the build's module on PYTHONPATH and its library in PCXHOST_LIBRARY, as
`make bench` runs it. Makes its pictures once (numpy, fixed seeds) in
BENCH_DIR (default /dev/shm/pcxfilter-bench/python): four 4000 x 3000 pictures
(256 colours, 24 bits, 4 planes of 16 colours, 1 bit) and a set of small ones
(the test data's PCX files that Pillow reads, and 320 x 200 pictures of every
layout). Each case is the time to open a file and take its pixels as a numpy array:
`pcxfilter.open(path)` then `numpy.asarray(picture)`, against `PIL.Image.open(path)`,
`load()` and `numpy.asarray(image)`; the median of the rounds, each round timing
both in turn, so that a change in the machine's load falls on both alike. Prints
each case's ratio to Pillow, then the threads: the small files and the large
pictures imported by `ThreadPoolExecutor(cores)` against one thread.
PCXFILTER_ISOLATION=off measures imports in-process.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import glob
import os
import statistics
import struct
import sys
import time

try:
    import numpy
    from PIL import Image
except ImportError as missing:
    print(f"bench_python.py: {missing.name} is missing (Debian: python3-numpy, python3-pil)")
    sys.exit(0)

import pcxfilter

HERE = os.path.dirname(os.path.abspath(__file__))
DATA_DIR = os.path.join(HERE, "..", "tests", "data")
BENCH_DIR = os.environ.get("BENCH_DIR", "/dev/shm/pcxfilter-bench/python")


# ---- Pictures ----------------------------------------------------------------


def smooth_field(width: int, height: int, seed: int) -> numpy.ndarray:
    """A photograph-like field of values 0 to 1: a few octaves of smoothed noise
    and some grain."""
    rng = numpy.random.default_rng(seed)
    field = numpy.zeros((height, width))
    for cells in (4, 16, 64, 256):
        coarse = rng.random((cells * height // width + 2, cells + 2))
        ys = numpy.linspace(0, coarse.shape[0] - 1.001, height)
        xs = numpy.linspace(0, coarse.shape[1] - 1.001, width)
        y0, x0 = ys.astype(int), xs.astype(int)
        fy, fx = (ys - y0)[:, None], (xs - x0)[None, :]
        a = coarse[y0][:, x0]
        b = coarse[y0][:, x0 + 1]
        c = coarse[y0 + 1][:, x0]
        d = coarse[y0 + 1][:, x0 + 1]
        field += (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy
        field /= 2
    field += rng.normal(0, 0.03, field.shape)
    low, high = field.min(), field.max()
    return (field - low) / (high - low)


def encode_lines(lines: numpy.ndarray) -> bytes:
    """Rows of bytes (each a scan line, its planes one after another) coded in
    runs of at most 63, as PCX writers code them; a run never crosses a line."""
    height, length = lines.shape
    flat = lines.reshape(-1)
    starts = numpy.ones(flat.size, bool)
    starts[1:] = flat[1:] != flat[:-1]
    starts[::length] = True
    first = numpy.flatnonzero(starts)
    runs = numpy.diff(numpy.append(first, flat.size))
    values = flat[first]
    pieces = (runs + 62) // 63
    values = numpy.repeat(values, pieces)
    counts = numpy.full(values.size, 63)
    last = numpy.cumsum(pieces) - 1
    counts[last] = runs - 63 * (pieces - 1)
    literal = (counts == 1) & (values < 0xC0)
    sizes = numpy.where(literal, 1, 2)
    at = numpy.cumsum(sizes) - sizes
    out = numpy.empty(int(sizes.sum()), numpy.uint8)
    out[at[literal]] = values[literal]
    coded = ~literal
    out[at[coded]] = 0xC0 | counts[coded]
    out[at[coded] + 1] = values[coded]
    return out.tobytes()


def pcx_file(width, height, bits, planes, lines, header_palette=b"", tail=b""):
    bytes_per_line = (width * bits + 15) // 16 * 2
    header = struct.pack(
        "<BBBBHHHHHH48sBBHHHH54s",
        10, 5, 1, bits, 0, 0, width - 1, height - 1, 150, 150,
        header_palette.ljust(48, b"\0"), 0, planes, bytes_per_line, 1, 0, 0, b"\0" * 54,
    )  # fmt: skip
    return header + encode_lines(lines) + tail


def padded(rows: numpy.ndarray, bytes_per_line: int) -> numpy.ndarray:
    out = numpy.zeros((rows.shape[0], bytes_per_line), numpy.uint8)
    out[:, : rows.shape[1]] = rows
    return out


def make_pictures(width, height, seed):
    """The four layouts of one field: {name: file bytes}."""
    field = smooth_field(width, height, seed)
    rng = numpy.random.default_rng(seed + 100)
    dither = rng.random(field.shape) - 0.5
    even = (width + 1) // 2 * 2
    pictures = {}

    index = numpy.clip(field * 255 + dither, 0, 255).astype(numpy.uint8)
    palette = numpy.stack([numpy.arange(256), 255 - numpy.arange(256), numpy.arange(256) // 2], 1)
    tail = b"\x0c" + palette.astype(numpy.uint8).tobytes()
    pictures["p8"] = pcx_file(width, height, 8, 1, padded(index, even), tail=tail)

    colour = numpy.stack([field, 1 - field, (field * 3) % 1], 2) * 255
    colour = numpy.clip(colour + dither[..., None] * 16, 0, 255).astype(numpy.uint8)
    planar = colour.transpose(0, 2, 1)  # each line: red, green, blue planes
    lines = numpy.concatenate([padded(planar[:, k, :], even) for k in range(3)], 1)
    pictures["rgb24"] = pcx_file(width, height, 8, 3, lines)

    nibbles = numpy.clip(field * 15 + dither * 2, 0, 15).astype(numpy.uint8)
    plane_bytes = (width + 15) // 16 * 2
    planes = [padded(numpy.packbits((nibbles >> k) & 1, axis=1), plane_bytes) for k in range(4)]
    header = bytes(numpy.stack([numpy.arange(16) * 17] * 3, 1).astype(numpy.uint8))
    pictures["p4"] = pcx_file(width, height, 1, 4, numpy.concatenate(planes, 1), header)

    bits = (field + dither * 0.6 > 0.5).astype(numpy.uint8)
    pictures["bw"] = pcx_file(width, height, 1, 1, padded(numpy.packbits(bits, axis=1), plane_bytes))
    return pictures


def picture_files():
    """(large, small): paths of the large pictures by name, and the small files."""
    os.makedirs(BENCH_DIR, exist_ok=True)
    paths = {}
    for size, seed, prefix in (((4000, 3000), 1, "large"), ((320, 200), 2, "small")):
        names = [os.path.join(BENCH_DIR, f"{prefix}-{k}.pcx") for k in ("p8", "rgb24", "p4", "bw")]
        if not all(os.path.exists(p) for p in names):
            for name, data in make_pictures(*size, seed).items():
                with open(os.path.join(BENCH_DIR, f"{prefix}-{name}.pcx"), "wb") as file:
                    file.write(data)
        paths[prefix] = names
    large = {os.path.basename(p)[6:-4]: p for p in paths["large"]}
    small = paths["small"] + [p for p in sorted(glob.glob(os.path.join(DATA_DIR, "*.pcx")))
                              if pillow_reads(p)]  # fmt: skip
    return large, small


def pillow_reads(path):
    try:
        with Image.open(path) as image:
            image.load()
        return True
    except Exception:  # noqa: BLE001 (any failure: Pillow does not read it)
        return False


# ---- Timing ------------------------------------------------------------------


def ours(path):
    with pcxfilter.open(path) as picture:
        return numpy.asarray(picture)


def pillows(path):
    with Image.open(path) as image:
        image.load()
        return numpy.asarray(image)


def timed(function, paths):
    start = time.perf_counter()
    for path in paths:
        function(path)
    return time.perf_counter() - start


def compare(paths, rounds, repeat=1):
    """The medians of ours and Pillow's time over `paths` (each `repeat` times)."""
    work = list(paths) * repeat
    times = {ours: [], pillows: []}
    for _ in range(rounds):
        for function in times:
            times[function].append(timed(function, work))
    return statistics.median(times[ours]), statistics.median(times[pillows])


def threads(paths, large, rounds, workers):
    """One thread against `workers`, over the small files 40 times and each large
    picture once, in that order mixed: a folder's files as they come."""
    work = list(paths) * 40
    for k, path in enumerate(large):
        work.insert((k + 1) * len(work) // (len(large) + 1), path)

    def run(count):
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            start = time.perf_counter()
            list(pool.map(ours, work))
            return time.perf_counter() - start

    one, many = [], []
    for _ in range(rounds):
        one.append(run(1))
        many.append(run(workers))
    return statistics.median(one), statistics.median(many)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--small-only", action="store_true")
    arguments = parser.parse_args()
    large, small = picture_files()
    rows = []
    per_file, pillow_per_file = compare(small, arguments.rounds, repeat=20)
    count = len(small) * 20
    rows.append(("small files, per file", per_file / count, pillow_per_file / count, 1.0))
    if not arguments.small_only:
        for name, path in large.items():
            mine, theirs = compare([path], arguments.rounds)
            rows.append((f"{name} 4000 x 3000", mine, theirs, 1.0))
    where = "in-process" if os.environ.get("PCXFILTER_ISOLATION") in ("off", "0") else "in workers"
    print(f"pcxfilter {pcxfilter.__version__} (imports {where}) beside Pillow {Image.__version__}: open + pixels")
    print(f"  {'case':<24} {'pcxfilter':>11} {'Pillow':>11} {'ratio':>6}  goal")
    for case, mine, theirs, goal in rows:
        verdict = "met" if mine / theirs <= goal else "MISSED"
        print(
            f"  {case:<24} {mine * 1000:>8.3f} ms {theirs * 1000:>8.3f} ms"
            f" {mine / theirs:>6.2f}  at most {goal:.1f}: {verdict}"
        )
    cores = os.cpu_count() or 1
    mixed = [] if arguments.small_only else list(large.values())
    one, many = threads(small, mixed, arguments.rounds, cores)
    goal = 0.3 * cores
    verdict = "met" if one / many >= goal else "MISSED"
    files = "the small files" + ("" if arguments.small_only else " and the large pictures")
    print(
        f"  ThreadPoolExecutor({cores}) over {files}: {one / many:.2f} times one thread"
        f" (at least {goal:.1f}: {verdict})"
    )


if __name__ == "__main__":
    sys.exit(main())
