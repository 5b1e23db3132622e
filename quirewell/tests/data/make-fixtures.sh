#!/bin/sh
# Writes the fixtures (report.odt, budget.ods, deck.odp, report.epub) beside this script with
# python3's zipfile, from the XML below. Run it again after changing the XML, then refresh the
# golden .md files with: quirewell-probe convert FILE > FILE.md
set -eu
cd "$(dirname "$0")"
python3 - <<'EOF'
import zipfile

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink" '
      'xmlns:math="http://www.w3.org/1998/Math/MathML"')

# A 1x1 PNG.
PNG = bytes.fromhex('89504e470d0a1a0a0000000d4948445200000001000000010806000000'
                    '1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082')

def package(name, mimetype, content, styles=None, extra=()):
    with zipfile.ZipFile(name, 'w') as z:
        def put(path, data, method=zipfile.ZIP_DEFLATED):
            info = zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
        put('mimetype', mimetype, zipfile.ZIP_STORED)
        put('content.xml', content)
        if styles is not None:
            put('styles.xml', styles)
        for path, data in extra:
            put(path, data)
        put('META-INF/manifest.xml',
            '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
            'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">'
            '<manifest:file-entry manifest:full-path="/" manifest:media-type="%s"/>'
            '</manifest:manifest>' % mimetype)

STYLES = f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles {NS}><office:styles>
<style:style style:name="Heading" style:family="paragraph"><style:text-properties fo:font-weight="bold"/></style:style>
<style:style style:name="Heading_20_1" style:family="paragraph" style:parent-style-name="Heading"/>
<style:style style:name="Heading_20_2" style:family="paragraph" style:parent-style-name="Heading"/>
<style:style style:name="Quotations" style:family="paragraph"/>
<style:style style:name="Preformatted_20_Text" style:family="paragraph"/>
<style:style style:name="Emphasis" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
<style:style style:name="Strong_20_Emphasis" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
<text:outline-style style:name="Outline">
<text:outline-level-style text:level="1" style:num-format="1" style:num-suffix="."/>
<text:outline-level-style text:level="2" style:num-format="1" style:num-suffix="." text:display-levels="2"/>
</text:outline-style>
<text:list-style style:name="Numbering_20_123">
<text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix="."/>
<text:list-level-style-number text:level="2" style:num-format="1" style:num-suffix="." text:display-levels="2"/>
</text:list-style>
</office:styles></office:document-styles>'''

REPORT = f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document-content {NS}><office:automatic-styles>
<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Quotations"/>
<style:style style:name="T1" style:family="text"><style:text-properties style:text-line-through-style="solid"/></style:style>
</office:automatic-styles><office:body><office:text>
<text:h text:style-name="Heading_20_1" text:outline-level="1">Introduction</text:h>
<text:p>This report has <text:span text:style-name="Strong_20_Emphasis">bold</text:span>, <text:span text:style-name="Emphasis">italic</text:span> and <text:span text:style-name="T1">struck</text:span> words, a <text:a xlink:href="https://example.com/">link</text:a> and a note<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Note one.</text:p></text:note-body></text:note>.</text:p>
<text:h text:style-name="Heading_20_2" text:outline-level="2">Scope</text:h>
<text:p text:style-name="P1">A quoted line.</text:p>
<text:p text:style-name="Quotations">Another quoted line.</text:p>
<text:p text:style-name="Preformatted_20_Text">int main() {{</text:p>
<text:p text:style-name="Preformatted_20_Text"><text:s text:c="2"/>return 0;</text:p>
<text:p text:style-name="Preformatted_20_Text">}}</text:p>
<text:list text:style-name="Numbering_20_123">
<text:list-item><text:p>First step</text:p>
<text:list><text:list-item><text:p>Detail a</text:p></text:list-item><text:list-item><text:p>Detail b</text:p></text:list-item></text:list>
</text:list-item>
<text:list-item><text:p>Second step</text:p></text:list-item>
</text:list>
<text:h text:style-name="Heading_20_1" text:outline-level="1">Results</text:h>
<text:p>See <text:a xlink:href="#Introduction|outline">the introduction</text:a>.</text:p>
<table:table table:name="Table1"><table:table-column table:number-columns-repeated="2"/>
<table:table-header-rows><table:table-row><table:table-cell><text:p>Item</text:p></table:table-cell><table:table-cell><text:p>Count</text:p></table:table-cell></table:table-row></table:table-header-rows>
<table:table-row><table:table-cell><text:p>Apples</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell></table:table-row>
</table:table>
<text:p><draw:frame draw:name="Image1"><draw:image xlink:href="Pictures/logo.png"/><svg:title>Logo</svg:title></draw:frame></text:p>
<text:p>The area is <draw:frame draw:name="Formula1"><draw:object xlink:href="./Object 1"/><draw:image xlink:href="./ObjectReplacements/Object 1"/></draw:frame>.</text:p>
</office:text></office:body></office:document-content>'''

FORMULA = f'''<?xml version="1.0" encoding="UTF-8"?>
<math xmlns="http://www.w3.org/1998/Math/MathML"><semantics><mrow><mi>A</mi><mo>=</mo><mi>π</mi><msup><mi>r</mi><mn>2</mn></msup></mrow></semantics></math>'''

package('report.odt', 'application/vnd.oasis.opendocument.text', REPORT, STYLES,
        [('Pictures/logo.png', PNG), ('Object 1/content.xml', FORMULA)])

BUDGET = f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document-content {NS}><office:body><office:spreadsheet>
<table:table table:name="Data"><table:table-column table:number-columns-repeated="1024"/>
<table:table-row><table:table-cell office:value-type="string"><text:p>Item</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Amount</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Share</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Time</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Paid</text:p></table:table-cell><table:table-cell table:number-columns-repeated="1019"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>Rent</text:p></table:table-cell><table:table-cell office:value-type="currency" office:currency="EUR" office:value="1234.5"/><table:table-cell office:value-type="percentage" office:value="0.125"/><table:table-cell office:value-type="time" office:time-value="PT1H30M"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/><table:table-cell table:number-columns-repeated="1019"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>Food</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="99.95"><text:p>99.95</text:p></table:table-cell><table:table-cell office:value-type="percentage" office:value="0.3"><text:p>30%</text:p></table:table-cell><table:table-cell office:value-type="time" office:time-value="PT0H45M"/><table:table-cell office:value-type="boolean" office:boolean-value="false"/><table:table-cell table:number-columns-repeated="1019"/></table:table-row>
<table:table-row table:number-rows-repeated="1048573"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
</table:table>
<table:table table:name="Notes"><table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="1024"/></table:table-row></table:table>
</office:spreadsheet></office:body></office:document-content>'''

package('budget.ods', 'application/vnd.oasis.opendocument.spreadsheet', BUDGET)

DECK = f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document-content {NS}><office:body><office:presentation>
<draw:page draw:name="page1">
<draw:frame presentation:class="title"><draw:text-box><text:p>Quarterly results</text:p></draw:text-box></draw:frame>
<draw:frame presentation:class="subtitle"><draw:text-box><text:p>Third quarter</text:p></draw:text-box></draw:frame>
<draw:frame presentation:class="footer"><draw:text-box><text:p>Company confidential</text:p></draw:text-box></draw:frame>
<presentation:notes><draw:frame presentation:class="notes"><draw:text-box><text:p>Speak slowly.</text:p></draw:text-box></draw:frame></presentation:notes>
</draw:page>
<draw:page draw:name="page2">
<draw:frame presentation:class="title"><draw:text-box><text:p>Figures</text:p></draw:text-box></draw:frame>
<draw:frame presentation:class="outline"><draw:text-box><text:list><text:list-item><text:p>Revenue up</text:p></text:list-item><text:list-item><text:p>Costs down</text:p></text:list-item></text:list></draw:text-box></draw:frame>
<draw:frame><table:table><table:table-row><table:table-cell><text:p>Q</text:p></table:table-cell><table:table-cell><text:p>Sales</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>Q3</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="42"/></table:table-row></table:table></draw:frame>
<draw:frame><draw:object><math:math><math:mi>E</math:mi><math:mo>=</math:mo><math:mi>m</math:mi><math:msup><math:mi>c</math:mi><math:mn>2</math:mn></math:msup></math:math></draw:object></draw:frame>
<draw:custom-shape><text:p>Shape text</text:p></draw:custom-shape>
</draw:page>
</office:presentation></office:body></office:document-content>'''

package('deck.odp', 'application/vnd.oasis.opendocument.presentation', DECK)

# The book: two chapters in spine order, a style sheet linked from both, a picture reached by two
# relative paths, a link from the first chapter to an id in the second.
CSS = '.key { font-weight: bold } .aside { font-style: italic } .gone { display: none } .old { text-decoration: line-through }'
XHTML = ('<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>%s</title>'
         '<link rel="stylesheet" type="text/css" href="%s"/></head><body>%s</body></html>')
CH1 = XHTML % ('One', '../Styles/book.css',
    '<h1 id="start">Introduction</h1><p>This is <span class="key">important</span>, <span class="aside">an aside</span> and '
    '<span class="old">outdated</span>.<span class="gone"> Hidden text.</span></p>'
    '<p>Read <a href="chapter2.xhtml#results">the results</a> next.</p>'
    '<ol start="3"><li>Third</li><li>Fourth</li></ol>'
    '<p><img src="../Images/logo.png" alt="Logo"/></p>')
CH2 = XHTML % ('Two', '../Styles/./book.css',
    '<h1>Results</h1><p id="results">Numbers follow.</p>'
    '<table><thead><tr><th>Name</th><th>Value</th></tr></thead>'
    '<tbody><tr><td rowspan="2">A</td><td>1</td></tr><tr><td>2</td></tr><tr><td colspan="2">Total 3</td></tr></tbody></table>'
    '<p><img src="./../Images/logo.png" alt="Logo again"/></p>')
OPF = ('<?xml version="1.0" encoding="UTF-8"?>\n'
       '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
       '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>  The Report  </dc:title>'
       '<dc:identifier id="id">x</dc:identifier></metadata>'
       '<manifest><item id="c1" href="Text/chapter1.xhtml" media-type="application/xhtml+xml"/>'
       '<item id="c2" href="Text/chapter2.xhtml" media-type="application/xhtml+xml"/>'
       '<item id="css" href="Styles/book.css" media-type="text/css"/>'
       '<item id="logo" href="Images/logo.png" media-type="image/png"/></manifest>'
       '<spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>')
CONTAINER = ('<?xml version="1.0"?>\n<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
             '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>')
with zipfile.ZipFile('report.epub', 'w') as z:
    def put(path, data, method=zipfile.ZIP_DEFLATED):
        info = zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = method
        z.writestr(info, data)
    put('mimetype', 'application/epub+zip', zipfile.ZIP_STORED)
    put('META-INF/container.xml', CONTAINER)
    put('OEBPS/content.opf', OPF)
    put('OEBPS/Text/chapter1.xhtml', CH1)
    put('OEBPS/Text/chapter2.xhtml', CH2)
    put('OEBPS/Styles/book.css', CSS)
    put('OEBPS/Images/logo.png', PNG)
EOF
