# Side by side with turndown and html2text; sourced by bench/html/run with $build, $bench,
# $work (its scratch folder) and $work/list (the pages, one path a line) set.
peers="$build/bench-html-peers"
if [[ ! -f "$peers/node_modules/turndown/package.json" ]]; then
  mkdir -p "$peers"
  npm install --silent --no-audit --no-fund --prefix "$peers" turndown@7 > /dev/null
fi
if ! command -v html2text > /dev/null; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends html2text > /dev/null
fi
here_peers="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mkdir -p "$work/peer-out/turndown" "$work/peer-out/html2text"
: > "$work/rounds"
for round in 1 2 3; do
  # Ours: its own time per pass over all pages, one thread.
  TIDEWRACK_BENCH_HTML_LIST="$work/list" /usr/bin/time -f '%M' -o "$work/ours.rss" "$bench" \
    --benchmark_filter=BM_ProcessHtmlCorpus --benchmark_format=json > "$work/ours.json" 2> /dev/null
  python3 "$here_peers/peers.py" ours-row "$work/ours.json" "$(cat "$work/ours.rss")" >> "$work/rounds"

  # turndown: timed around its conversion loop in one node process; the first round keeps its output.
  out_dir=""
  [[ "$round" == 1 ]] && out_dir="$work/peer-out/turndown"
  NODE_PATH="$peers/node_modules" /usr/bin/time -f '%M' -o "$work/turndown.rss" \
    node "$here_peers/turndown.js" "$work/list" $out_dir > "$work/turndown.json"
  python3 "$here_peers/peers.py" turndown-row "$work/turndown.json" "$(cat "$work/turndown.rss")" >> "$work/rounds"

  # html2text: a command, so one process per page, the whole loop timed.
  out_dir=/dev/null
  [[ "$round" == 1 ]] && out_dir="$work/peer-out/html2text"
  /usr/bin/time -f '%e %U %S %M' -o "$work/html2text.time" bash -c '
    i=0
    while IFS= read -r f; do
      if [[ "$2" == /dev/null ]]; then html2text -utf8 "$f" > /dev/null; else html2text -utf8 "$f" > "$2/$i.md"; fi
      i=$((i + 1))
    done < "$1"' _ "$work/list" "$out_dir"
  read -r e u s m < "$work/html2text.time"
  echo "html2text $e $(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }') $m" >> "$work/rounds"
done

# Our markdown for the word recall: that of the scrapes of (b), the same pages through the same converter.
python3 "$here_peers/peers.py" table "$work/rounds" "$work/scrape.out" "$work/peer-out"
