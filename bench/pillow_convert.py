"""Converts pictures to RGB PPM with Pillow.

python3 pillow_convert.py INPUT OUTPUT
python3 pillow_convert.py --out-dir DIR INPUT...   (DIR/NAME.ppm for each INPUT)
"""
import os
import sys

from PIL import Image


def convert(source, target):
    Image.open(source).convert("RGB").save(target)


if sys.argv[1] == "--out-dir":
    for source in sys.argv[3:]:
        name = os.path.splitext(os.path.basename(source))[0]
        convert(source, os.path.join(sys.argv[2], name + ".ppm"))
else:
    convert(sys.argv[1], sys.argv[2])
