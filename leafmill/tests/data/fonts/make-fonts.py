#!/usr/bin/python3
"""Writes the small test fonts of this folder (run by hand; the outputs are committed).

Usage: /usr/bin/python3 leafmill/tests/data/fonts/make-fonts.py   (needs python3-fonttools)
"""
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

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


if __name__ == "__main__":
    symbol_fonts()
    roman_empty()
    cmap_conflict()
    mac_order("mac-order.ttf")
    mac_order("mac-order-wide-digit.ttf", wide_digit=True)
    mac_order("mac-order-cmap.ttf", with_cmap=True)
