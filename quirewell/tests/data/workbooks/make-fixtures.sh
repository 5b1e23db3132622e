#!/bin/sh
# Makes budget.xlsx and budget.xls from budget.fods with LibreOffice (run by hand, once; the
# tests only read the results). Made with LibreOffice 7.4.7.2 (Debian 12 libreoffice-calc-nogui).
set -eu
cd "$(dirname "$0")"
out=$(mktemp -d)
soffice --headless --norestore -env:UserInstallation=file://"$out"/profile --convert-to xlsx:"Calc MS Excel 2007 XML" --outdir "$out" budget.fods
soffice --headless --norestore -env:UserInstallation=file://"$out"/profile --convert-to xls:"MS Excel 97" --outdir "$out" budget.fods
cp "$out"/budget.xlsx "$out"/budget.xls .
rm -rf "$out"
