#!/usr/bin/python3
"""Writes the small test fonts of this folder (run by hand; the outputs are committed).

Usage: /usr/bin/python3 leafmill/tests/data/fonts/make-fonts.py   (needs python3-fonttools)
"""
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
from fontTools.ttLib.ttCollection import TTCollection

HERE = os.path.dirname(os.path.abspath(__file__))


def inked(width):
    pen = TTGlyphPen(None)
    pen.moveTo((10, 0))
    pen.lineTo((10, 500))
    pen.lineTo((max(width - 10, 20), 500))
    pen.lineTo((max(width - 10, 20), 0))
    pen.closePath()
    return pen.glyph()


def blank():
    return TTGlyphPen(None).glyph()


def subtable(platform, encoding, mapping, fmt=4):
    table = CmapSubtable.newSubtable(fmt)
    table.platformID = platform
    table.platEncID = encoding
    table.language = 0
    table.cmap = mapping
    return table


def build(path, order, shapes, widths, subtables, post_names):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({})
    fb.setupGlyf({name: shapes[name] for name in order})
    fb.setupHorizontalMetrics({name: (widths[name], 0) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Test", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost(keepGlyphNames=post_names)
    if subtables is None:
        del fb.font["cmap"]
    else:
        fb.font["cmap"].tables = subtables
    fb.save(os.path.join(HERE, path))


def symbol_fonts():
    order = [".notdef", "space", "A"]
    shapes = {".notdef": blank(), "space": blank(), "A": inked(600)}
    widths = {".notdef": 500, "space": 250, "A": 600}
    cmap = [subtable(3, 0, {0xF020: "space", 0xF041: "A"})]
    build("symbol-3-0.ttf", order, shapes, widths, cmap, True)
    build("symbol-3-0-noname.ttf", order, shapes, widths, cmap, False)


def roman_empty():
    order = [".notdef", "A"]
    shapes = {".notdef": blank(), "A": inked(600)}
    widths = {".notdef": 500, "A": 600}
    build("roman-empty.ttf", order, shapes, widths,
          [subtable(1, 0, {}, fmt=6), subtable(3, 1, {0x41: "A"})], True)


def cmap_conflict():
    order = [".notdef"] + [f"zz{i:02d}" for i in range(1, 11)]
    order[7] = "A"
    order[9] = "f_f_i"
    shapes = {name: inked(500) for name in order}
    widths = {name: 500 for name in order}
    cmap = [subtable(0, 3, {0x41: order[5], 0xFB03: order[8]}), subtable(3, 1, {0x41: order[7]})]
    build("cmap-conflict.ttf", order, shapes, widths, cmap, True)


def mac_order(path, wide_digit=False, with_cmap=False):
    order = [".notdef"] + [f"glyph{i:03d}" for i in range(1, 258)]
    shapes, widths = {}, {}
    for g, name in enumerate(order):
        width = 500
        if 19 <= g <= 28:
            width = 556
            if wide_digit and g == 22:
                width = 573  # 3 % wider
        elif 36 <= g <= 61:
            width = 700
        elif 68 <= g <= 93:
            width = 520
            if g in (76, 79):
                width = 230
            if g in (80, 90):
                width = 800
        shapes[name] = blank() if g in (0, 1, 2, 3) else inked(width)
        widths[name] = 250 if g == 3 else width
    widths[order[1]] = widths[order[2]] = 0
    cmap = [subtable(3, 1, {0x41: order[36]})] if with_cmap else None
    build(path, order, shapes, widths, cmap, False)


# CID-keyed CFF programs in OpenType: glyph i + 1 is the CID listed, reached by cmap from "A" on.
def charstring(width, ink):
    pen = T2CharStringPen(width, None)
    if ink:
        pen.moveTo((10, 0)); pen.lineTo((10, 500)); pen.lineTo((width - 10, 500)); pen.lineTo((width - 10, 0)); pen.closePath()
    return pen.getCharString()

def build_cid(path, cids, inked):
    order = [".notdef"] + ["cid%05d" % c for c in cids]
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(order[1:])})
    charstrings = {n: charstring(500, n in inked) for n in order}
    fb.setupCFF("TestCID", {"FullName": "TestCID"}, charstrings, {})
    fb.setupHorizontalMetrics({n: (500, 0) for n in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "TestCID", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost(keepGlyphNames=False)
    cff = fb.font["CFF "].cff
    top = cff.topDictIndex[0]
    top.ROS = ("Adobe", "Identity", 0)
    top.CIDCount = 65535
    private = top.Private
    fd = FontDict()
    fd.setCFF2(False)
    fd.Private = private
    fd.FontName = "TestCID-0"
    fdarray = FDArrayIndex()
    fdarray.append(fd)
    top.FDArray = fdarray
    top.FDSelect = FDSelect()
    top.FDSelect.format = 3
    top.FDSelect.gidArray = [0] * len(order)
    fd.CharStrings = top.CharStrings
    for cs_ in top.CharStrings.values():
        cs_.private = private
    top.rawDict.pop("Private", None)
    if hasattr(top, "Private"): del top.Private
    fb.save(os.path.join(HERE, path))


def symbol_blank():
    order = [".notdef", "space", "a", "b"]
    shapes = {name: blank() for name in order}
    widths = {".notdef": 500, "space": 250, "a": 300, "b": 300}
    cmap = [subtable(3, 0, {0xF020: "space", 0xF041: "a", 0xF042: "b"})]
    build("symbol-3-0-blank.ttf", order, shapes, widths, cmap, True)


def two_faces():
    # Face 0 has ten glyphs and no glyph named g9; face 1 names its glyph 3 "g9" and maps U+0416 to it.
    order0 = [".notdef"] + [f"zz{i:02d}" for i in range(1, 10)]
    build("face0.ttf", order0, {n: inked(500) for n in order0}, {n: 500 for n in order0},
          [subtable(3, 1, {0x58: order0[9]})], True)
    order1 = [".notdef", "zz01", "zz02", "g9"]
    build("face1.ttf", order1, {n: inked(500) for n in order1}, {n: 500 for n in order1},
          [subtable(3, 1, {0x416: "g9"})], True)
    collection = TTCollection()
    for name in ("face0.ttf", "face1.ttf"):
        collection.fonts.append(TTFont(os.path.join(HERE, name)))
    collection.save(os.path.join(HERE, "two-faces.ttc"))
    for name in ("face0.ttf", "face1.ttf"):
        os.remove(os.path.join(HERE, name))


if __name__ == "__main__":
    symbol_fonts()
    roman_empty()
    cmap_conflict()
    mac_order("mac-order.ttf")
    mac_order("mac-order-wide-digit.ttf", wide_digit=True)
    mac_order("mac-order-cmap.ttf", with_cmap=True)
    symbol_blank()
    two_faces()
    build_cid("cid-keyed.otf", [17, 34], {"cid00017"})
    build_cid("cid-keyed-blank.otf", [17, 34, 51], set())
