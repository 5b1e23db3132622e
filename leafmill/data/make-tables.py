#!/usr/bin/python3
"""Writes the glyph-name tables under glyphs/ (run by hand; the output is committed).

glyphs/glyphlist.txt: the Adobe Glyph List 2.0, verbatim (Adobe's licence header kept), from
  Debian's python3-fonttools (fontTools/agl.py).
glyphs/zapfdingbats.txt: "name;XXXX" for the ZapfDingbats glyphs. The glyph names and their
  built-in codes come from the cmap of the URW D050000L font (fonts-urw-base35), a metric
  clone of ZapfDingbats whose cmap is keyed by the font's own one-byte codes; each code is then
  turned into Unicode by the ZapfDingbats code rule (dingbats block with a few moved rows).

Usage: /usr/bin/python3 leafmill/data/make-tables.py
"""
import os

from fontTools import agl
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
D050000L = "/usr/share/fonts/opentype/urw-base35/D050000L.otf"

MOVED = {0x25: 0x260E, 0x2A: 0x261B, 0x2B: 0x261E, 0x48: 0x2605, 0x6C: 0x25CF, 0x6E: 0x25A0,
         0x73: 0x25B2, 0x74: 0x25BC, 0x75: 0x25C6, 0x77: 0x25D7, 0xA8: 0x2663, 0xA9: 0x2666,
         0xAA: 0x2665, 0xAB: 0x2660, 0xD5: 0x2192, 0xD6: 0x2194, 0xD7: 0x2195}
MOVED.update({0xAC + i: 0x2460 + i for i in range(10)})


def zapf_code_to_unicode(code):
    if code == 0x20:
        return 0x20
    if code in MOVED:
        return MOVED[code]
    if 0x21 <= code <= 0x7E:
        return 0x2700 + code - 0x20
    if 0x80 <= code <= 0x8D:
        return 0x2700 + code - 0x18
    if 0xA1 <= code <= 0xFE and code != 0xF0:
        return 0x2700 + code - 0x40
    return None


def write_glyphlist():
    text = agl._aglText
    entries = [line for line in text.splitlines() if line and not line.startswith("#")]
    assert len(entries) == 4281, len(entries)
    with open(os.path.join(HERE, "glyphs", "glyphlist.txt"), "w", encoding="ascii", newline="\n") as out:
        out.write(text)


def write_zapfdingbats():
    pairs = {}
    for code, name in sorted(TTFont(D050000L).getBestCmap().items()):
        value = zapf_code_to_unicode(code)
        if value is None:
            continue
        assert name not in pairs or pairs[name] == value, (name, code)
        pairs[name] = value
    assert len(pairs) == 202, len(pairs)
    for name, value in {"a1": 0x2701, "a206": 0x2770, "a71": 0x25CF, "a161": 0x2192, "space": 0x20}.items():
        assert pairs[name] == value, (name, hex(pairs[name]))
    for absent in ["a80", "a113", "a114", "a115", "a116"]:
        assert absent not in pairs, absent
    with open(os.path.join(HERE, "glyphs", "zapfdingbats.txt"), "w", encoding="ascii", newline="\n") as out:
        out.write("# ZapfDingbats glyph names to Unicode; written by make-tables.py.\n")
        for name in sorted(pairs):
            out.write(f"{name};{pairs[name]:04X}\n")


if __name__ == "__main__":
    write_glyphlist()
    write_zapfdingbats()
