#!/usr/bin/env python3
"""Writes the Word test document report.docx and the presentation deck.pptx beside this script (python3 standard library
only; run by hand, never at build or test time). Their expected markdown is report.docx.md and deck.pptx.md.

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


# The presentation: three slides on one layout and master, speaker notes on the first.
P = ('xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"'
     ' xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
     ' xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


def shape(paragraphs, ph=None, idx=None):
    ph_xml = ""
    if ph is not None:
        ph_xml = "<p:ph" + (f' type="{ph}"' if ph else "") + (f' idx="{idx}"' if idx else "") + "/>"
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="2" name="Shape"/><p:cNvSpPr/><p:nvPr>{ph_xml}</p:nvPr></p:nvSpPr>'
            f'<p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>{paragraphs}</p:txBody></p:sp>')


def a_para(text, lvl=0, ppr="", link=None):
    rpr = f'<a:rPr lang="en-US"><a:hlinkClick r:id="{link}"/></a:rPr>' if link else '<a:rPr lang="en-US"/>'
    return f'<a:p><a:pPr lvl="{lvl}">{ppr}</a:pPr><a:r>{rpr}<a:t>{text}</a:t></a:r></a:p>'


def slide_xml(shapes):
    return DECL + f"<p:sld {P}><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>{shapes}</p:spTree></p:cSld></p:sld>"


FURNITURE = (shape(a_para("13 December 2026"), "dt", "10") + shape(a_para("Team deck"), "ftr", "11")
             + shape(a_para("1"), "sldNum", "12"))
NUMBERED = '<a:buAutoNum type="arabicParenR"/>'
SLIDE1 = slide_xml(shape(a_para("Results"), "title") + shape(
    a_para("Revenue grew") + a_para("In the north", 1) + a_para("In the south", 1)
    + a_para("See the summary", link="rIdJump"), "", "1") + FURNITURE)
SLIDE2 = slide_xml(shape(a_para("Next steps"), "title") + shape(
    a_para("Hire", ppr=NUMBERED) + a_para("Build", ppr=NUMBERED), "", "1") + FURNITURE)
CELL = '<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US"/><a:t>{}</a:t></a:r></a:p></a:txBody><a:tcPr/></a:tc>'
TABLE_FRAME = ('<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="Table"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>'
               '<p:xfrm/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl>'
               '<a:tblPr firstRow="1"/><a:tblGrid><a:gridCol w="100"/><a:gridCol w="100"/></a:tblGrid>'
               f'<a:tr h="10">{CELL.format("Region")}{CELL.format("Sales")}</a:tr>'
               f'<a:tr h="10">{CELL.format("North")}{CELL.format("10")}</a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>')
PICTURE_SHAPE = ('<p:pic><p:nvPicPr><p:cNvPr id="5" name="Image" descr="Logo"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>'
                 '<p:blipFill><a:blip r:embed="rIdImg"/></p:blipFill><p:spPr/></p:pic>')
SLIDE3 = slide_xml(shape(a_para("Summary"), "title") + TABLE_FRAME + PICTURE_SHAPE + FURNITURE)

NOTES1 = DECL + (f"<p:notes {P}><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>"
                 + shape(a_para("slide image"), "sldImg") + shape(a_para("Mention the north first."), "body", "1")
                 + shape(a_para("1"), "sldNum", "5") + "</p:spTree></p:cSld></p:notes>")

LEVELS = ('<a:lvl1pPr><a:buChar char="\u2022"/></a:lvl1pPr><a:lvl2pPr><a:buChar char="\u2013"/></a:lvl2pPr>')
MASTER = DECL + (f"<p:sldMaster {P}><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>"
                 + shape("<a:p/>", "title") + shape("<a:p/>", "body", "1")
                 + "</p:spTree></p:cSld><p:txStyles><p:titleStyle><a:lvl1pPr><a:buNone/></a:lvl1pPr></p:titleStyle>"
                 f"<p:bodyStyle>{LEVELS}</p:bodyStyle><p:otherStyle/></p:txStyles></p:sldMaster>")
LAYOUT = DECL + (f"<p:sldLayout {P}><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>"
                 + shape("<a:p/>", "title") + shape("<a:p/>", "", "1") + "</p:spTree></p:cSld></p:sldLayout>")

PRESENTATION = DECL + (f'<p:presentation {P}><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rIdMaster"/></p:sldMasterIdLst>'
                       '<p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId3"/><p:sldId id="258" r:id="rId4"/></p:sldIdLst>'
                       '<p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>')

SLIDE_RELS = [("rIdLayout", "slideLayout", "../slideLayouts/slideLayout1.xml", False)]
DECK_PARTS = [
    ("[Content_Types].xml", DECL + """<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>
<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>
</Types>"""),
    ("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml", False)])),
    ("ppt/presentation.xml", PRESENTATION),
    ("ppt/_rels/presentation.xml.rels", rels([
        ("rIdMaster", "slideMaster", "slideMasters/slideMaster1.xml", False),
        ("rId2", "slide", "slides/slide1.xml", False),
        ("rId3", "slide", "slides/slide2.xml", False),
        ("rId4", "slide", "slides/slide3.xml", False),
    ])),
    ("ppt/slides/slide1.xml", SLIDE1),
    ("ppt/slides/_rels/slide1.xml.rels", rels(SLIDE_RELS + [
        ("rIdJump", "slide", "slide3.xml", False),
        ("rIdNotes", "notesSlide", "../notesSlides/notesSlide1.xml", False)])),
    ("ppt/slides/slide2.xml", SLIDE2),
    ("ppt/slides/_rels/slide2.xml.rels", rels(SLIDE_RELS)),
    ("ppt/slides/slide3.xml", SLIDE3),
    ("ppt/slides/_rels/slide3.xml.rels", rels(SLIDE_RELS + [("rIdImg", "image", "../media/logo.png", False)])),
    ("ppt/notesSlides/notesSlide1.xml", NOTES1),
    ("ppt/slideLayouts/slideLayout1.xml", LAYOUT),
    ("ppt/slideLayouts/_rels/slideLayout1.xml.rels", rels([("rId1", "slideMaster", "../slideMasters/slideMaster1.xml", False)])),
    ("ppt/slideMasters/slideMaster1.xml", MASTER),
    ("ppt/media/logo.png", png_1x1()),
]

with zipfile.ZipFile(HERE / "deck.pptx", "w", zipfile.ZIP_DEFLATED) as archive:
    for name, data in DECK_PARTS:
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, data.encode("utf-8") if isinstance(data, str) else data)
