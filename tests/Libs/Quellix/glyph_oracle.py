#!/usr/bin/python3
"""Renders the test's text with python3-pil from xfonts-base's 5x8 fixed font (one
empty row above, 5-pixel advance) at the test's position and compares pixel for
pixel with the frame the test wrote (a plain PBM)."""
import gzip
import sys

from PIL import PcfFontFile

TEXT = "Ag9{|}\u00e9\u00ff"
X, Y = 3, 5

font = PcfFontFile.PcfFontFile(gzip.open("/usr/share/fonts/X11/misc/5x8-ISO8859-1.pcf.gz"))
want = [[0] * 128 for _ in range(64)]
pen = X
for ch in TEXT:
    (dx, _), _, _, img = font.glyph[ord(ch.encode("latin-1"))]
    w, h = img.size
    for y in range(h):
        for x in range(w):
            if img.getpixel((x, y)):
                want[Y + 1 + y][pen + x] = 1
    pen += dx

lines = open(sys.argv[1]).read().split("\n")[2:66]
bad = 0
for y in range(64):
    for x in range(128):
        if int(lines[y][x]) != want[y][x]:
            bad += 1
if bad:
    sys.exit("%d pixels differ" % bad)
