#!/usr/bin/env python3
"""Writes the binary presentation deck.ppt beside this script (python3 standard library only; run by hand,
never at build or test time). Its expected markdown is deck.ppt.md.

    python3 quirewell/tests/data/make-ppt-fixture.py

Three slides on one master whose body style gives bullets on levels 0 and 1 and whose title style is bold:
"Results" with a two-level bullet list and a bold word, speaker notes on slide 1; "Plan" with two bullets;
"Details" with a two-paragraph title, a paragraph whose bullet is switched off and a text box in the slide's
drawing. The "Pictures" stream holds a PNG (in a picture store entry) and a JPEG.
"""
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent


def record(rtype, payload, instance=0, version=0):
    return struct.pack("<HHI", (instance << 4) | version, rtype, len(payload)) + payload


def container(rtype, children, instance=0):
    return record(rtype, b"".join(children), instance, 0xF)


def u32(*values):
    return b"".join(struct.pack("<I", v) for v in values)


def chars(text):
    return record(4000, text.encode("utf-16-le"))


def header(text_type):
    return record(3999, u32(text_type))


def style_runs(paragraphs, characters):
    """paragraphs: (count, level, bullet or None); characters: (count, bold or None)."""
    out = b""
    for count, level, bullet in paragraphs:
        out += struct.pack("<IH", count, level)
        out += u32(0) if bullet is None else u32(1) + struct.pack("<H", bullet)
    for count, bold in characters:
        out += u32(count)
        out += u32(0) if bold is None else u32(1) + struct.pack("<H", bold)
    return record(4001, out)


def master_style(text_type, levels):
    """levels: (bullet or None, bold or None) per indent level."""
    body = struct.pack("<H", len(levels))
    for bullet, bold in levels:
        if text_type >= 5:
            body += struct.pack("<H", 0)
        body += u32(0) if bullet is None else u32(1) + struct.pack("<H", bullet)
        body += u32(0) if bold is None else u32(1) + struct.pack("<H", bold)
    return record(4003, body, instance=text_type)


def slide_persist(persist_id, slide_id):
    return record(1011, u32(persist_id, 0, 0, slide_id, 0))


def png_1x1():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x80\x00")) + chunk(b"IEND", b"")


MASTER_ID = 0x80000000
SLIDES = [  # persist id, slide id, title paragraphs, body (text, paragraph runs, character runs), drawing text
    (3, 256, "Results", ("Revenue grew\rMostly abroad\rCosts fell", [(13, 0, None), (14, 1, None), (11, 0, None)],
                         [(8, None), (4, 1), (26, None)]), None),
    (4, 257, "Plan", ("Hire\rBuild", [(11, 0, None)], []), None),
    (5, 258, "Details\rand sources", ("Two rows below", [(15, 0, 0)], []), "See the appendix"),
]
NOTES_PERSIST, NOTES_ID = 6, 0x100


def document_stream():
    stream = b""
    offsets = {}

    def put(persist_id, data):
        nonlocal stream
        offsets[persist_id] = len(stream)
        stream += data

    put(2, container(1016, [master_style(0, [(None, 1)]), master_style(1, [(1, None), (1, None)])]))
    for persist_id, slide_id, _, _, drawing in SLIDES:
        slide_atom = record(1007, u32(0, 0, 0, MASTER_ID, 0, 0))
        parts = [slide_atom]
        if drawing:
            parts.append(container(1036, [container(0xF00D, [header(4), chars(drawing)])]))
        put(persist_id, container(1006, parts))
    put(NOTES_PERSIST, container(1008, [record(1009, u32(256, 0)),
                                        container(1036, [container(0xF00D, [header(2), chars("Mention the new office")])])]))

    slide_list = []
    for persist_id, slide_id, title, body, _ in SLIDES:
        text, paragraphs, characters = body
        slide_list += [slide_persist(persist_id, slide_id), header(0), chars(title), header(1), chars(text),
                       style_runs(paragraphs, characters)]
    document = container(1000, [
        record(1001, bytes(40)),
        container(4080, [slide_persist(2, MASTER_ID)], instance=1),
        container(4080, slide_list, instance=0),
        container(4080, [slide_persist(NOTES_PERSIST, NOTES_ID)], instance=2),
    ])
    put(1, document)
    directory_offset = len(stream)
    ids = sorted(offsets)
    stream += record(6002, u32((len(ids) << 20) | ids[0]) + u32(*(offsets[i] for i in ids)))
    edit_offset = len(stream)
    stream += record(4085, u32(256) + struct.pack("<HBB", 0, 0, 3) + u32(0, directory_offset, 1, 7) + struct.pack("<HH", 1, 0))
    user = struct.pack("<IIIHHBBH", 20, 0xE391C05F, edit_offset, 4, 0x03F4, 3, 0, 0) + b"deck"
    return stream, record(0x0FF6, user)


def pictures_stream():
    png = png_1x1()
    blip = record(0xF01E, bytes(16) + b"\xff" + png, instance=0x6E0)
    entry = struct.pack("<BB16sHIIIBBBB", 6, 6, bytes(16), 0xFF, len(blip), 1, 0, 0, 0, 0, 0)
    jpeg = b"\xff\xd8\xff\xe0" + bytes(14) + b"\xff\xd9"
    return record(0xF007, entry + blip, instance=6, version=2) + record(0xF01D, bytes(16) + b"\xff" + jpeg, instance=0x46A)


def compound_file(streams):
    """A version-3 compound file with every stream in the mini stream (all are below 4,096 bytes)."""
    sector, mini = 512, 64
    mini_data, mini_fat, entries = b"", [], []
    for name, data in streams:
        start = len(mini_data) // mini
        count = max(1, -(-len(data) // mini))
        mini_fat += [start + i + 1 for i in range(count - 1)] + [0xFFFFFFFE]
        mini_data += data.ljust(count * mini, b"\0")
        entries.append((name, 2, start, len(data)))

    def pad(data):
        return data.ljust(-(-len(data) // sector) * sector, b"\0") if data else b""

    sectors, fat = [], []

    def place(data):
        data = pad(data)
        first = len(fat)
        n = len(data) // sector
        fat.extend(first + i + 1 for i in range(n - 1))
        fat.append(0xFFFFFFFE)
        sectors.append(data)
        return first

    mini_start = place(mini_data)
    minifat_start = place(u32(*mini_fat).ljust(sector, b"\xff"))

    def dir_entry(name, kind, start, size, child=0xFFFFFFFF, right=0xFFFFFFFF):
        encoded = (name + "\0").encode("utf-16-le")
        return (encoded.ljust(64, b"\0") + struct.pack("<HBB", len(encoded), kind, 1)
                + u32(0xFFFFFFFF, right, child) + bytes(16) + u32(0) + bytes(16) + u32(start) + struct.pack("<Q", size))

    directory = dir_entry("Root Entry", 5, mini_start, len(mini_data), child=1)
    for i, (name, kind, start, size) in enumerate(entries):
        directory += dir_entry(name, kind, start, size, right=i + 2 if i + 1 < len(entries) else 0xFFFFFFFF)
    directory_start = place(directory)
    fat_start = len(fat)
    fat.append(0xFFFFFFFD)
    table = u32(*fat).ljust(sector, b"\xff")
    sectors.append(table)
    head = (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16) + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + bytes(6)
            + u32(0, 1, directory_start, 0, 4096, minifat_start, 1, 0xFFFFFFFE, 0) + u32(fat_start)
            + b"\xff" * (4 * 108))
    return head + b"".join(sectors)


if __name__ == "__main__":
    document, current_user = document_stream()
    (HERE / "deck.ppt").write_bytes(compound_file([("Current User", current_user), ("PowerPoint Document", document),
                                                   ("Pictures", pictures_stream())]))
