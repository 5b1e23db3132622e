#!/usr/bin/env python3
"""Writes the Word test document report.docx beside this script (python3 standard library
only; run by hand, never at build or test time). Its expected markdown is report.docx.md.

    python3 quirewell/tests/data/make-fixtures.py
"""
import pathlib
import struct
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
NS = (W + ' xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
      ' xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"'
      ' xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"'
      ' xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
      ' xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"')
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def png_1x1():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x80\x00")) + chunk(b"IEND", b"")


def rels(entries):
    inner = "".join(
        f'<Relationship Id="{i}" Type="{t if ":" in t else REL + t}" Target="{target}"'
        + (' TargetMode="External"' if external else "") + "/>"
        for i, t, target, external in entries)
    return DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + inner + "</Relationships>"


def run(text, props=""):
    rpr = f"<w:rPr>{props}</w:rPr>" if props else ""
    return f'<w:r>{rpr}<w:t xml:space="preserve">{text}</w:t></w:r>'


def para(inner, style=None, numbering=None):
    ppr = ""
    if style or numbering:
        ppr = "<w:pPr>" + (f'<w:pStyle w:val="{style}"/>' if style else "")
        if numbering:
            ppr += f'<w:numPr><w:ilvl w:val="{numbering[1]}"/><w:numId w:val="{numbering[0]}"/></w:numPr>'
        ppr += "</w:pPr>"
    return f"<w:p>{ppr}{inner}</w:p>"


def cell(text, props=""):
    return f"<w:tc><w:tcPr>{props}</w:tcPr>{para(run(text))}</w:tc>"


STYLES = DECL + f"""<w:styles {W}>
<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="24"/></w:rPr></w:rPrDefault></w:docDefaults>
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>
  <w:pPr><w:numPr><w:numId w:val="1"/></w:numPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/>
  <w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr><w:outlineLvl w:val="1"/></w:pPr><w:rPr><w:b/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Quotations"><w:name w:val="Quotations"/><w:basedOn w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="PreformattedText"><w:name w:val="Preformatted Text"/><w:basedOn w:val="Normal"/></w:style>
<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/></w:style>
</w:styles>"""

NUMBERING = DECL + f"""<w:numbering {W}>
<w:abstractNum w:abstractNumId="0">
  <w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:pStyle w:val="Heading1"/><w:lvlText w:val="%1."/></w:lvl>
  <w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:pStyle w:val="Heading2"/><w:lvlText w:val="%1.%2."/></w:lvl>
</w:abstractNum>
<w:abstractNum w:abstractNumId="1">
  <w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>
  <w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="\u2022"/></w:lvl>
</w:abstractNum>
<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>
<w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>
</w:numbering>"""

FOOTNOTES = DECL + f"""<w:footnotes {W}>
<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>
<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>
<w:footnote w:id="1"><w:p><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r>{run(" Note one.")}</w:p></w:footnote>
</w:footnotes>"""

PICTURE = """<w:r><w:drawing><wp:inline><wp:extent cx="95250" cy="95250"/><wp:docPr id="1" name="Image1" descr="Logo"/>
<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr>
<pic:cNvPr id="1" name="Image1" descr="Logo"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill>
</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>"""

FORMULA = ('<m:oMath><m:r><m:t>E</m:t></m:r><m:r><m:t>=</m:t></m:r><m:r><m:t>m</m:t></m:r>'
           '<m:sSup><m:e><m:r><m:t>c</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup></m:oMath>')

HEADER_ROW = '<w:trPr><w:tblHeader/></w:trPr>'
SPAN_TWO = '<w:gridSpan w:val="2"/>'
TABLE = ("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>"
         "<w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>"
         f"<w:tr>{HEADER_ROW}{cell('Region')}{cell('Figures', SPAN_TWO)}</w:tr>"
         f"<w:tr>{cell('North')}{cell('10')}{cell('12')}</w:tr>"
         f"<w:tr>{cell('South')}{cell('7')}{cell('9')}</w:tr></w:tbl>")

BODY = "".join([
    para(run("Introduction"), "Heading1"),
    para(run("This report covers the quarter. See ")
         + '<w:hyperlink w:anchor="figures">' + run("the figures") + "</w:hyperlink>"
         + run(".") + '<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r>'),
    para(run("Scope"), "Heading2"),
    para(run("Words in ") + run("bold", "<w:b/>") + run(", ") + run("italic", "<w:i/>") + run(" and ")
         + run("struck", "<w:strike/>") + run(" text, and a link to ")
         + '<w:hyperlink r:id="rIdLink">' + run("example") + "</w:hyperlink>" + run(".")),
    para(run("The first quoted line."), "Quotations"),
    para(run("The second quoted line."), "Quotations"),
    para(run("let total = north + south;"), "PreformattedText"),
    para(run("Gather the data"), numbering=(2, 0)),
    para(run("Check the sums"), numbering=(2, 0)),
    para(run("Twice"), numbering=(2, 1)),
    para(run("Publish"), numbering=(2, 0)),
    para('<w:bookmarkStart w:id="0" w:name="figures"/>' + run("Results") + '<w:bookmarkEnd w:id="0"/>', "Heading1"),
    TABLE,
    para(PICTURE),
    para(run("Energy: ") + FORMULA),
    '<w:sectPr><w:headerReference w:type="default" r:id="rIdHeader"/><w:footerReference w:type="default" r:id="rIdFooter"/></w:sectPr>',
])

DOCUMENT = DECL + f"<w:document {NS}><w:body>{BODY}</w:body></w:document>"
HEADER = DECL + f"<w:hdr {W}>{para(run('Quarterly report'))}</w:hdr>"
FOOTER = DECL + f"<w:ftr {W}>{para(run('Prepared by the team'))}</w:ftr>"

CONTENT_TYPES = DECL + """<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
</Types>"""

PARTS = [
    ("[Content_Types].xml", CONTENT_TYPES),
    ("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml", False)])),
    ("word/document.xml", DOCUMENT),
    ("word/_rels/document.xml.rels", rels([
        ("rIdStyles", "styles", "styles.xml", False),
        ("rIdNumbering", "numbering", "numbering.xml", False),
        ("rIdNotes", "footnotes", "footnotes.xml", False),
        ("rIdImg", "image", "media/logo.png", False),
        ("rIdLink", "hyperlink", "https://example.test/docs", True),
        ("rIdHeader", "header", "header1.xml", False),
        ("rIdFooter", "footer", "footer1.xml", False),
    ])),
    ("word/styles.xml", STYLES),
    ("word/numbering.xml", NUMBERING),
    ("word/footnotes.xml", FOOTNOTES),
    ("word/header1.xml", HEADER),
    ("word/footer1.xml", FOOTER),
    ("word/media/logo.png", png_1x1()),
]

with zipfile.ZipFile(HERE / "report.docx", "w", zipfile.ZIP_DEFLATED) as archive:
    for name, data in PARTS:
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, data.encode("utf-8") if isinstance(data, str) else data)
