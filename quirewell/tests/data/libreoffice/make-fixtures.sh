#!/bin/sh
# The script-made fixtures of the folder above, opened and saved again by LibreOffice (run by
# hand, once; the tests only read the results). Writer saves ../report.docx as DOCX, DOC, RTF and
# ODT; Impress saves ../deck.pptx as PPTX, PPT and ODP. Made with LibreOffice 7.4.7 (Debian 12
# libreoffice-writer-nogui and libreoffice-impress-nogui).
set -eu
cd "$(dirname "$0")"
out=$(mktemp -d)
convert() {
  soffice --headless --norestore -env:UserInstallation=file://"$out"/profile --convert-to "$1" --outdir "$out" "$2"
}
convert docx:"MS Word 2007 XML" ../report.docx
convert doc:"MS Word 97" ../report.docx
convert rtf:"Rich Text Format" ../report.docx
convert odt:writer8 ../report.docx
convert pptx:"Impress MS PowerPoint 2007 XML" ../deck.pptx
convert ppt:"MS PowerPoint 97" ../deck.pptx
convert odp:impress8 ../deck.pptx
cp "$out"/report.docx "$out"/report.doc "$out"/report.rtf "$out"/report.odt \
   "$out"/deck.pptx "$out"/deck.ppt "$out"/deck.odp .
rm -rf "$out"
