#!/usr/bin/python3
"""Writes the glyph-name tables under glyphs/ (run by hand; the output is committed).

glyphs/glyphlist.txt: the Adobe Glyph List 2.0, verbatim (Adobe's licence header kept), from
  Debian's python3-fonttools (fontTools/agl.py).
glyphs/zapfdingbats.txt: "name;XXXX" for the ZapfDingbats glyphs. The glyph names and their
  built-in codes come from the cmap of the URW D050000L font (fonts-urw-base35), a metric
  clone of ZapfDingbats whose cmap is keyed by the font's own one-byte codes; each code is then
  turned into Unicode by the ZapfDingbats code rule (dingbats block with a few moved rows).
glyphs/mac-glyph-order.txt: the 258 standard Macintosh glyph names of the TrueType post table,
  one a line in glyph order, from python3-fonttools' ttLib/standardGlyphOrder.py (MIT).
encodings/standard.txt, encodings/macroman.txt: "XX;XXXX" (code;Unicode) for the defined codes
  of the Adobe standard and Mac OS Roman encodings, from python3-fonttools' StandardEncoding.py
  and MacRoman.py (MIT), names read through the glyph list; MacRoman keeps 0x20-0xFF without
  0x7F and reads 0xCA (the no-break space) as a plain space.
encodings/symbol.txt: the built-in encoding of the Symbol font: codes and glyph names of the URW
  StandardSymbolsPS.afm (fonts-urw-base35, a metric clone of Symbol), names through the glyph
  list, the extension pieces and serif/sans marks on their Adobe private-use values.
base14/<Font>.txt: "XXXX width" for the fourteen standard fonts' glyphs, from the AFM files of
  the URW clones (fonts-urw-base35; same widths as the originals), keyed by Unicode through the
  glyph list and glyphs/zapfdingbats.txt, and cut to the key set the width look-up serves.

Usage: /usr/bin/python3 leafmill/data/make-tables.py
"""
import os
import re

from fontTools import agl
from fontTools.encodings.MacRoman import MacRoman
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.ttLib import TTFont
from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder

HERE = os.path.dirname(os.path.abspath(__file__))
D050000L = "/usr/share/fonts/opentype/urw-base35/D050000L.otf"
AFM_DIR = "/usr/share/fonts/type1/urw-base35"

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


def write_pairs(path, header, rows, fmt):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(f"# {header}; written by make-tables.py.\n")
        for key, value in sorted(rows.items()):
            out.write(fmt(key, value) + "\n")


def code_row(code, value):
    return f"{code:02X};{value:04X}"


def glyph_list():
    """The glyph list's single-character names (the committed glyphs/glyphlist.txt)."""
    table = {}
    with open(os.path.join(HERE, "glyphs", "glyphlist.txt"), encoding="ascii") as text:
        for line in text:
            if line.startswith("#") or ";" not in line:
                continue
            name, values = line.strip().split(";")
            if " " not in values:
                table.setdefault(name, int(values, 16))
    return table


AGL = {}


def named_encoding(names):
    table = {}
    for code, name in enumerate(names):
        if code < 0x20 or name in (".notdef", "DEL"):
            continue
        table[code] = AGL[name]
    return table


def write_encodings():
    standard = named_encoding(StandardEncoding)
    assert len(standard) == 149, len(standard)
    for code, value in {0x27: 0x2019, 0x60: 0x2018, 0xE1: 0xC6, 0x41: 0x41}.items():
        assert standard[code] == value, hex(code)
    assert 0x80 not in standard
    write_pairs(os.path.join(HERE, "encodings", "standard.txt"), "Adobe standard encoding", standard, code_row)

    macroman = named_encoding(MacRoman)
    macroman[0xCA] = 0x20
    assert len(macroman) == 223, len(macroman)
    for code, value in {0xCA: 0x20, 0xDB: 0xA4, 0xF0: 0xF8FF, 0xBD: 0x2126, 0xC6: 0x2206,
                        0xDE: 0xFB01, 0xDF: 0xFB02}.items():
        assert macroman[code] == value, hex(code)
    write_pairs(os.path.join(HERE, "encodings", "macroman.txt"), "Mac OS Roman encoding", macroman, code_row)

    symbol = {}
    for code, _, name in read_afm(os.path.join(AFM_DIR, "StandardSymbolsPS.afm")):
        if code < 0x20 or code == 0xF0 or 0x7F <= code <= 0x9F:
            continue
        symbol[code] = AGL.get(name, SYMBOL_PRIVATE.get(name))
        assert symbol[code] is not None, name
    assert len(symbol) == 189, len(symbol)
    for code, value in {0x20: 0x20, 0x22: 0x2200, 0x27: 0x220B, 0x2D: 0x2212, 0x44: 0x2206, 0x57: 0x2126,
                        0x6D: 0xB5, 0x7E: 0x223C, 0xA0: 0x20AC, 0x61: 0x3B1, 0x60: 0xF8E5, 0xD3: 0xF6D9,
                        0xF4: 0xF8F5, 0xFE: 0xF8FE}.items():
        assert symbol[code] == value, (hex(code), hex(symbol[code]))
    write_pairs(os.path.join(HERE, "encodings", "symbol.txt"), "Symbol font built-in encoding", symbol, code_row)


# The Symbol glyphs that have no standard Unicode value: Adobe's private-use assignments.
SYMBOL_PRIVATE = {
    "radicalex": 0xF8E5, "arrowvertex": 0xF8E6, "arrowhorizex": 0xF8E7, "registerserif": 0xF6DA,
    "copyrightserif": 0xF6D9, "trademarkserif": 0xF6DB, "registersans": 0xF8E8, "copyrightsans": 0xF8E9,
    "trademarksans": 0xF8EA, "parenlefttp": 0xF8EB, "parenleftex": 0xF8EC, "parenleftbt": 0xF8ED,
    "bracketlefttp": 0xF8EE, "bracketleftex": 0xF8EF, "bracketleftbt": 0xF8F0, "bracelefttp": 0xF8F1,
    "braceleftmid": 0xF8F2, "braceleftbt": 0xF8F3, "braceex": 0xF8F4, "integralex": 0xF8F5,
    "parenrighttp": 0xF8F6, "parenrightex": 0xF8F7, "parenrightbt": 0xF8F8, "bracketrighttp": 0xF8F9,
    "bracketrightex": 0xF8FA, "bracketrightbt": 0xF8FB, "bracerighttp": 0xF8FC, "bracerightmid": 0xF8FD,
    "bracerightbt": 0xF8FE, "apple": 0xF8FF,
}


def read_afm(path):
    rows = []
    with open(path, encoding="latin-1") as afm:
        for line in afm:
            match = re.match(r"C (-?\d+) ; WX (\d+) ; N (\S+) ;", line)
            if match:
                rows.append((int(match[1]), int(match[2]), match[3]))
    return rows


def latin_keys():
    keys = set(range(0x20, 0x7F)) | set(range(0xA1, 0xAD)) | set(range(0xAE, 0x100))
    keys |= {0x131, 0x141, 0x142, 0x152, 0x153, 0x160, 0x161, 0x178, 0x17D, 0x17E, 0x192, 0x2C6, 0x2C7}
    keys |= set(range(0x2D8, 0x2DE)) | {0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E}
    keys |= {0x2020, 0x2021, 0x2022, 0x2026, 0x2030, 0x2039, 0x203A, 0x2044, 0x20AC, 0x2122, 0x2212}
    keys |= {0xFB01, 0xFB02}
    assert len(keys) == 229, len(keys)
    return keys


BASE14 = {
    "Courier": "NimbusMonoPS-Regular", "Helvetica": "NimbusSans-Regular", "Helvetica-Bold": "NimbusSans-Bold",
    "Times-Roman": "NimbusRoman-Regular", "Times-Bold": "NimbusRoman-Bold", "Times-Italic": "NimbusRoman-Italic",
    "Times-BoldItalic": "NimbusRoman-BoldItalic", "Symbol": "StandardSymbolsPS", "ZapfDingbats": "D050000L",
}


def write_base14():
    zapf = {}
    with open(os.path.join(HERE, "glyphs", "zapfdingbats.txt"), encoding="ascii") as names:
        for line in names:
            if not line.startswith("#"):
                name, value = line.strip().split(";")
                zapf[name] = int(value, 16)
    latin = latin_keys()
    tables = {}
    for table, urw in BASE14.items():
        widths = {}
        for code, width, name in read_afm(os.path.join(AFM_DIR, urw + ".afm")):
            if table == "ZapfDingbats":
                value = zapf.get(name)
            elif table == "Symbol":
                if code < 0 and name != "apple":
                    continue
                value = AGL.get(name, SYMBOL_PRIVATE.get(name))
            else:
                value = AGL.get(name)
                if value not in latin:
                    continue
            if value is None:
                continue
            assert widths.get(value, width) == width, (table, name)
            widths[value] = width
        tables[table] = widths
        write_pairs(os.path.join(HERE, "base14", table + ".txt"), f"{table} widths by Unicode", widths,
                    lambda key, value: f"{key:04X} {value}")
    for table in BASE14:
        expected = {"Symbol": 190, "ZapfDingbats": 202}.get(table, 229)
        assert len(tables[table]) == expected, (table, len(tables[table]))
        if expected == 229:
            assert set(tables[table]) == latin, table
    assert set(tables["Courier"].values()) == {600}
    telling = {("Helvetica", 0x20): 278, ("Helvetica", 0x41): 667, ("Helvetica", 0x61): 556,
               ("Helvetica", 0x40): 1015, ("Helvetica", 0x20AC): 556, ("Times-Roman", 0x20): 250,
               ("Times-Roman", 0x41): 722, ("Times-Roman", 0x61): 444, ("Times-Roman", 0x2212): 564,
               ("Times-Italic", 0x41): 611, ("Times-Italic", 0x2014): 889, ("Symbol", 0x3B1): 631,
               ("Symbol", 0x2192): 987, ("Symbol", 0x20AC): 750, ("ZapfDingbats", 0x2701): 974,
               ("ZapfDingbats", 0x2192): 838, ("ZapfDingbats", 0x20): 278}
    for (table, key), width in telling.items():
        assert tables[table][key] == width, (table, hex(key), tables[table][key])


def write_mac_glyph_order():
    assert len(standardGlyphOrder) == 258
    assert standardGlyphOrder[3] == "space" and standardGlyphOrder[257] == "dcroat"
    assert standardGlyphOrder[36] == "A" and standardGlyphOrder[68] == "a" and standardGlyphOrder[19] == "zero"
    with open(os.path.join(HERE, "glyphs", "mac-glyph-order.txt"), "w", encoding="ascii", newline="\n") as out:
        out.write("# The standard Macintosh glyph order; written by make-tables.py.\n")
        for name in standardGlyphOrder:
            out.write(name + "\n")


if __name__ == "__main__":
    write_mac_glyph_order()
    write_glyphlist()
    write_zapfdingbats()
    AGL.update(glyph_list())
    write_encodings()
    write_base14()
