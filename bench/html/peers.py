"""Helpers of bench/html/peers.sh: one measured row per program and round, then the table.

    peers.py ours-row BENCH_JSON RSS_KB        a row from bench_html's JSON (time per pass)
    peers.py turndown-row TURNDOWN_JSON RSS_KB a row from turndown.js's output
    peers.py table ROUNDS SCRAPE_OUT PEER_OUT  medians, ratios to ours and word recall
"""
import collections
import json
import re
import statistics
import sys
from pathlib import Path

WORD = re.compile(r"[^\W_]+")
UNIT = {"s": 1.0, "ms": 1e3, "us": 1e6, "ns": 1e9}
LABELS = {"ours": "process_html, one thread (in-process)", "turndown": "turndown (node, in-process)",
          "html2text": "html2text (one process per page)"}


def words(text):
    return collections.Counter(w.lower() for w in WORD.findall(text))


def markdown_values(value, out):
    """Every string under a "markdown" key of a JSON value."""
    if isinstance(value, dict):
        for key, inner in value.items():
            if key == "markdown" and isinstance(inner, str):
                out.append(inner)
            else:
                markdown_values(inner, out)
    elif isinstance(value, list):
        for inner in value:
            markdown_values(inner, out)
    return out


def recall(ours, theirs):
    total = sum(theirs.values())
    found = sum(min(n, ours[w]) for w, n in theirs.items())
    return found / total if total else 0.0


def table(rounds, scrape_out, peer_out):
    rows = collections.defaultdict(list)
    for line in Path(rounds).read_text().splitlines():
        name, wall, cpu, rss = line.split()
        rows[name].append((float(wall), float(cpu), int(rss)))
    median = {name: (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
                     max(r[2] for r in runs)) for name, runs in rows.items()}
    ours_wall = median["ours"][0]
    print(f"side by side, median of {len(rows['ours'])} alternating rounds:")
    print("| program                               |   wall s |    cpu s | peak MiB | vs ours  |")
    print("|---------------------------------------|----------|----------|----------|----------|")
    for name in ("ours", "turndown", "html2text"):
        wall, cpu, rss = median[name]
        print(f"| {LABELS[name]:<37} | {wall:8.3f} | {cpu:8.3f} | {rss / 1024:8.1f} | {wall / ours_wall:7.2f}x |")
    texts = []
    for line in Path(scrape_out).read_text(encoding="utf-8", errors="replace").splitlines():
        try:
            markdown_values(json.loads(line), texts)
        except ValueError:
            pass
    ours = words("\n".join(texts))
    for name in ("turndown", "html2text"):
        theirs = words("\n".join(p.read_text(encoding="utf-8", errors="replace")
                                 for p in sorted(Path(peer_out, name).glob("*.md"))))
        print(f"word recall of ours against {name}: {recall(ours, theirs):.3f}")


def main():
    command = sys.argv[1]
    if command == "ours-row":
        bench = json.load(open(sys.argv[2]))["benchmarks"][0]
        unit = UNIT[bench.get("time_unit", "ns")]
        print("ours", bench["real_time"] / unit, bench["cpu_time"] / unit, sys.argv[3])
    elif command == "turndown-row":
        result = json.load(open(sys.argv[2]))
        print("turndown", result["wall"], result["cpu"], sys.argv[3])
    elif command == "table":
        table(sys.argv[2], sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    main()
