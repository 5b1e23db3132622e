# Converts every file named on stdin (one path a line) with html2text, in this one process.
import sys

import html2text

paths = [line.strip() for line in sys.stdin if line.strip()]
chars = 0
for path in paths:
    with open(path, encoding="utf-8", errors="replace") as f:
        chars += len(html2text.html2text(f.read()))
print(f"html2text: {len(paths)} pages, {chars} characters of markdown")
