#!/usr/bin/env bash
# Throughput of the browser's guard proxy: 200 MB through netguard-probe with curl, then 200 short
# connections at once. Prints MB/s and connections/s. Loopback only; not part of the test run.
#   bench/netguard/run.sh [BUILD_DIR]
set -euo pipefail
build="${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
probe="$build/tests/netguard-probe"
[[ -x "$probe" ]] || { echo "build netguard-probe first ($probe not found)" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((200 * 1000 * 1000)) /dev/zero > "$work/big.bin"
echo small > "$work/small.txt"
# A plain static file server on loopback as the target.
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work" > "$work/server.log" 2>&1 &
pids+=($!)
"$probe" --allow-private 1 --port-file "$work/probe.port" > /dev/null &
pids+=($!)
for _ in $(seq 100); do
  [[ -s "$work/probe.port" ]] && grep -q "port" "$work/server.log" && break
  sleep 0.05
done
target_port="$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -1)"
proxy="127.0.0.1:$(cat "$work/probe.port")"

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.1f", n / (b - a) }'; }

# The same download without the proxy, for comparison: the file server sets the ceiling.
start="$(now)"
bytes="$(curl -sS -o /dev/null -w '%{size_download}' "http://127.0.0.1:$target_port/big.bin")"
end="$(now)"
echo "bulk: direct, $(rate "$((bytes / 1000000))" "$start" "$end") MB/s"

start="$(now)"
bytes="$(curl -sS --socks5-hostname "$proxy" -o /dev/null -w '%{size_download}' "http://127.0.0.1:$target_port/big.bin")"
end="$(now)"
echo "bulk: $bytes bytes through the proxy, $(rate "$((bytes / 1000000))" "$start" "$end") MB/s"

args=()
for i in $(seq 200); do args+=(-o /dev/null "http://127.0.0.1:$target_port/small.txt?$i"); done
start="$(now)"
curl -sS --no-progress-meter --parallel --parallel-max 200 --socks5-hostname "$proxy" "${args[@]}"
end="$(now)"
echo "connections: 200 short ones at once, $(rate 200 "$start" "$end") connections/s"
