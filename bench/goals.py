"""The performance goals checked against compare.sh's results.

python3 goals.py RESULTS.tsv JOBS   (lines: group, name, value in seconds or bytes)
"""
import sys

results = {}
for line in open(sys.argv[1]):
    group, name, value = line.rstrip("\n").split("\t")
    results[(group, name)] = float(value)
jobs = sys.argv[2]


def get(group, name):
    return results.get((group, name))


rows = []


def check(goal, value, limit, shown):
    if value is None:
        return
    rows.append((goal, shown(value), shown(limit), "met" if value <= limit else "MISSED"))


def ratio(group, name, reference="pcxtoppm"):
    a, b = get(group, name), get(group, reference)
    return a / b if a is not None and b else None


as_ratio = "{:.2f}".format
for group, limit in [("p8_photo", 0.5), ("rgb24_photo", 0.75), ("p8_flat", 0.3),
                     ("p4_photo", 0.3), ("bw_photo", 0.15)]:
    check(f"import X.wmf / pcxtoppm, {group}", ratio(group, "import X.wmf"), limit, as_ratio)
small = get("small", "import X.wmf")
check("import X.wmf, one small file", small, 0.003, lambda s: f"{s * 1000:.1f} ms")
for group in ["p8_photo", "rgb24_photo", "p8_flat", "p4_photo", "bw_photo", "small"]:
    check(f"import X.ppm / pcxtoppm, {group}", ratio(group, "import X.ppm"), 1.0, as_ratio)
check("screen depth 8 / plain import, rgb24_photo",
      ratio("rgb24_photo", "import --screen-depth 8 X.wmf", "import X.wmf"), 2.2, as_ratio)
check("batch of 1000 small files, -j 1", get("batch", "batch -j 1"), 0.5,
      lambda s: f"{s:.3f} s")
one, many = get("batch", "batch -j 1"), get("batch", f"batch -j {jobs}")
for group in ["p8_photo", "rgb24_photo", "p8_flat", "p4_photo", "bw_photo"]:
    peak, metafile = get(group, "peak"), get(group, "metafile")
    if peak is not None and metafile is not None:
        check(f"peak memory - metafile, {group}", (peak - metafile) / 2**20, 16,
              lambda m: f"{m:.1f} MB")

as_size = lambda b: f"{b / 2**20:.2f} MB" if b >= 2**20 else f"{b / 1024:.1f} KB"
for group in ["p8_photo", "rgb24_photo", "p8_flat", "p4_photo", "bw_photo", "small"]:
    g = group + ".png"
    ours = get(g, "size import X.png")
    peers = [v for v in (get(g, "size pnmtopng"), get(g, "size convert")) if v]
    if ours is not None and peers:
        check(f"PNG size / smaller peer's, {group}", ours / min(peers), 1.0, as_ratio)
    limit = 1.0 if group == "small" else 0.3
    check(f"import X.png / pcxtoppm, pnmtopng, {group}",
          ratio(g, "import X.png", "pcxtoppm, pnmtopng"), limit, as_ratio)
check("batch of 1000 small files to PNG, -j 1", get("batch", "batch -j 1 --to png"), 1.0,
      lambda s: f"{s:.3f} s")
tiff = get("bilevel", "size import X.tiff")
g4 = get("bilevel", "size convert -compress Group4, same picture")
if tiff and g4:
    check("bilevel TIFF size / convert -compress Group4", tiff / g4, 1.0, as_ratio)
pdf, t2p = get("bilevel", "size import X.pdf"), get("bilevel", "size tiff2pdf, same picture")
if pdf and t2p:
    check("bilevel PDF size / tiff2pdf of that TIFF", pdf / t2p, 1.1, as_ratio)

print("Goals")
width = max(len(r[0]) for r in rows)
for goal, value, limit, verdict in rows:
    print(f"  {goal:<{width}}  {value:>9}  (at most {limit:>7})  {verdict}")
if one and many:
    print(f"  batch with -j {jobs}: {one / many:.1f} times as fast as with -j 1")
