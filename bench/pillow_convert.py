"""Converts a picture to RGB PPM with Pillow: python3 pillow_convert.py INPUT OUTPUT."""
import sys

from PIL import Image

Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2])
