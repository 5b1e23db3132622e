#!/usr/bin/python3
"""Writes the predefined CMaps under bcmaps/ in the compact binary CMap format (run by hand; the
output is committed).

Input: a copy of Adobe's published CMap resources (the cmap-resources and mapping-resources-pdf
collections, PostScript CMap text), laid out as Adobe-<Collection>-<N>/CMap/<name> plus
pdf2unicode/Adobe-<Collection>-UCS2, with the two licence files beside them. Every CMap except
Identity-H and Identity-V (which the library builds itself) becomes bcmaps/<name>.bcmap; the two
licence files are copied as they are and concatenated into bcmaps/LICENSE.

The text is read as the library's own CMap readers read it: hexadecimal codes in <...>, decimal
CIDs, the sections codespacerange, notdefrange, cidchar, cidrange, bfchar and bfrange (bfrange
destinations may be arrays), "/Name usecmap" and "/WMode 1". Records are written in file order;
a record holds the consecutive items of one kind and one code width whose codes rise, each item
stored as the gap after the previous one, as the format lays out. Nothing is dropped: reading a
file back gives exactly the pairs of its text.

Usage: /usr/bin/python3 leafmill/data/make-bcmaps.py [SOURCE_DIR]
(SOURCE_DIR defaults to /work/shared/data/adobe-cmaps)
"""
import glob
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "bcmaps")
LICENCES = ["LICENSE-cmap-resources.md", "LICENSE-mapping-resources-pdf.txt"]
SKIPPED = {"Identity-H", "Identity-V"}

# Record kinds of the format.
CODESPACE, NOTDEF, CIDCHAR, CIDRANGE, BFCHAR, BFRANGE = range(6)
SECTIONS = {"codespacerange": CODESPACE, "notdefrange": NOTDEF, "cidchar": CIDCHAR, "cidrange": CIDRANGE,
            "bfchar": BFCHAR, "bfrange": BFRANGE}
TOKEN = re.compile(r"%[^\r\n]*|<[0-9A-Fa-f\s]*>|\[|\]|/[^\s/<>\[\]()%]+|[^\s<>\[\]/%]+")


def hex_bytes(token):
    digits = re.sub(r"\s", "", token[1:-1])
    if len(digits) % 2:
        digits += "0"
    return bytes.fromhex(digits)


def parse_cmap(text):
    """Returns (items, usecmap name, vertical); items are (kind, tuple) in file order."""
    tokens = [t for t in TOKEN.findall(text) if not t.startswith("%")]
    items = []
    base = None
    vertical = False
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t == "usecmap" and i > 0 and tokens[i - 1].startswith("/"):
            base = tokens[i - 1][1:]
        elif t == "/WMode" and i + 1 < len(tokens):
            vertical = tokens[i + 1] == "1"
        elif t.startswith("begin") and t[5:] in SECTIONS:
            kind = SECTIONS[t[5:]]
            i += 1
            while tokens[i] != "end" + t[5:]:
                if kind in (CODESPACE,):
                    items.append((kind, (hex_bytes(tokens[i]), hex_bytes(tokens[i + 1]))))
                    i += 2
                elif kind in (NOTDEF, CIDRANGE):
                    items.append((kind, (hex_bytes(tokens[i]), hex_bytes(tokens[i + 1]), int(tokens[i + 2]))))
                    i += 3
                elif kind == CIDCHAR:
                    items.append((kind, (hex_bytes(tokens[i]), int(tokens[i + 1]))))
                    i += 2
                elif kind == BFCHAR:
                    items.append((kind, (hex_bytes(tokens[i]), hex_bytes(tokens[i + 1]))))
                    i += 2
                else:  # bfrange
                    lo, hi = hex_bytes(tokens[i]), hex_bytes(tokens[i + 1])
                    if tokens[i + 2] == "[":
                        # An array hands out one destination per code: bfchar items.
                        j = i + 3
                        code = int.from_bytes(lo, "big")
                        while tokens[j] != "]":
                            items.append((BFCHAR, (code.to_bytes(len(lo), "big"), hex_bytes(tokens[j]))))
                            code += 1
                            j += 1
                        i = j + 1
                    else:
                        items.append((kind, (lo, hi, hex_bytes(tokens[i + 2]))))
                        i += 3
        i += 1
    return items, base, vertical


class Writer:
    def __init__(self, vertical):
        self.out = bytearray([1 if vertical else 0])

    def number(self, n):
        assert n >= 0
        groups = [n & 0x7F]
        n >>= 7
        while n:
            groups.append(n & 0x7F)
            n >>= 7
        for k in range(len(groups) - 1, -1, -1):
            self.out.append(groups[k] | (0x80 if k else 0))

    def signed_number(self, n):
        self.number(2 * n if n >= 0 else 2 * (-n - 1) + 1)

    def string(self, s):
        data = s.encode("utf-8")
        self.number(len(data))
        for b in data:
            self.number(b)

    def raw(self, value, size):
        self.out += value.to_bytes(size, "big")


def value(b):
    return int.from_bytes(b, "big")


def code_size(kind, item):
    """Bytes of the item's codes (cid kinds) or destinations (bf kinds)."""
    if kind in (BFCHAR, BFRANGE):
        return len(item[-1])
    return len(item[0])


def bf_code_ok(item):
    # bfchar and bfrange codes are two bytes in the format; the collection maps use no others.
    return len(item[0]) <= 2 and (len(item) == 2 or len(item[1]) <= 2)


def group(items):
    """Consecutive items of one kind and size whose codes rise, as (kind, size, [items])."""
    groups = []
    for kind, item in items:
        size = code_size(kind, item)
        if kind in (BFCHAR, BFRANGE):
            assert bf_code_ok(item), item
        start = value(item[0])
        if groups and groups[-1][0] == kind and groups[-1][1] == size:
            last = groups[-1][2][-1]
            last_end = value(last[1]) if kind in (CODESPACE, NOTDEF, CIDRANGE, BFRANGE) else value(last[0])
            fits = start > last_end
            if kind == BFCHAR:
                delta = value(item[1]) - value(last[1]) - 1
                fits = fits and abs(delta) < (1 << (8 * size - 2))
            if fits:
                groups[-1][2].append(item)
                continue
        groups.append((kind, size, [item]))
    return groups


def encode(items, base, vertical):
    w = Writer(vertical)
    if base:
        w.out.append(0xE1)
        w.string(base)
    for kind, size, members in group(items):
        s = size - 1
        assert 0 <= s <= 15
        w.out.append(kind << 5 | s)
        w.number(len(members))
        code_width = 2 if kind in (BFCHAR, BFRANGE) else size
        prev = None
        for item in members:
            if kind in (CODESPACE, NOTDEF, CIDRANGE, BFRANGE):
                lo, hi = value(item[0]), value(item[1])
                if prev is None:
                    w.raw(lo, code_width)
                else:
                    w.number(lo - prev[1] - 1)
                w.number(hi - lo)
                if kind in (NOTDEF, CIDRANGE):
                    w.number(item[2])
                elif kind == BFRANGE:
                    w.raw(value(item[2]), size)
                prev = (lo, hi)
            elif kind == CIDCHAR:
                code, cid = value(item[0]), item[1]
                if prev is None:
                    w.raw(code, code_width)
                    w.number(cid)
                else:
                    w.number(code - prev[0] - 1)
                    w.signed_number(cid - prev[1] - 1)
                prev = (code, cid)
            else:  # bfchar
                code, dest = value(item[0]), value(item[1])
                if prev is None:
                    w.raw(code, 2)
                    w.raw(dest, size)
                else:
                    w.number(code - prev[0] - 1)
                    w.signed_number(dest - prev[1] - 1)
                prev = (code, dest)
    return bytes(w.out)


def sources(root):
    for path in sorted(glob.glob(os.path.join(root, "Adobe-*", "CMap", "*"))):
        yield os.path.basename(path), path
    for path in sorted(glob.glob(os.path.join(root, "pdf2unicode", "Adobe-*-UCS2"))):
        yield os.path.basename(path), path


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "/work/shared/data/adobe-cmaps"
    os.makedirs(OUT, exist_ok=True)
    for old in glob.glob(os.path.join(OUT, "*.bcmap")):
        os.remove(old)
    total = 0
    count = 0
    for name, path in sources(root):
        if name in SKIPPED:
            continue
        with open(path, encoding="latin-1") as f:
            items, base, vertical = parse_cmap(f.read())
        data = encode(items, base, vertical)
        with open(os.path.join(OUT, name + ".bcmap"), "wb") as f:
            f.write(data)
        total += len(data)
        count += 1
    licence = []
    for name in LICENCES:
        with open(os.path.join(root, name), encoding="utf-8") as f:
            text = f.read()
        with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
            f.write(text)
        licence.append(text)
    with open(os.path.join(OUT, "LICENSE"), "w", encoding="utf-8") as f:
        f.write("\n\n".join(licence))
    print(f"{count} CMaps, {total} bytes")


if __name__ == "__main__":
    main()
