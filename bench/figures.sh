#!/usr/bin/env bash
# Measures the tool's figures in one run and prints them as a Markdown table
# of ratios (lower is better; 1.00 = as fast as the floor or the baseline).
#   bench/figures.sh            (builds into build-bench/, runs under Xvfb)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/install-deps.sh >/dev/null
build=$top/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKD718_SANITIZE=OFF -DKD718_TESTS=ON -DKD718_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run; mkdir -m 700 "$XDG_RUNTIME_DIR"
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 |"); }

inx() { xvfb-run -a -s "-screen 0 800x600x24" "$@"; }

# Programming a 28668-byte image against its floor.
if [ -x "$build/bench/bench_programming" ]; then
  out=$(inx "$build/bench/bench_programming")
  echo "$out" >&2
  ratio=$(echo "$out" | awk '/ratio/ {for (i = 1; i <= NF; i++) if ($i == "ratio") print $(i + 1)}' | head -1)
  per=$(echo "$out" | awk '/us_per_transaction/ {for (i = 1; i <= NF; i++) if ($i == "us_per_transaction") print $(i + 1)}' | head -1)
  row "Programming 28668 bytes, latency 1 ms" "wall time / (7840 × 2 × 1 ms + 3000 ms)" "$ratio" "≤ 1.02"
  row "Programming, latency 0" "tool's own µs per transaction" "${per:-?} µs" "—"
fi

# Schedule read and write against their floor.
out=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_schedule" 1)
echo "$out" >&2
r=$(echo "$out" | awk '/schedule_read_ms/ {print $NF}'); w=$(echo "$out" | awk '/schedule_write_ms/ {print $NF}')
row "Schedule read, latency 1 ms" "wall time / (240 × 2 × 1 ms)" "$r" "—"
row "Schedule write, latency 1 ms" "wall time / (240 × 2 × 1 ms + 240 × 2 ms)" "$w" "—"

# CPU time of a 5000 ms wait.
out=$(inx "$build/bench/bench_wait")
echo "$out" >&2
cpu=$(echo "$out" | awk '{print $2}')
row "WaitPumping(5000)" "CPU time spent" "$cpu ms" "< 50 ms"

# Start to window shown, and idle memory, against a minimal Qt Widgets program.
measure() { # program -> "ms rss_kb" (median of 5 starts)
  inx bash -c '
    prog=$1; times=(); rss=0
    for i in 1 2 3 4 5; do
      rm -f "$XDG_RUNTIME_DIR"/KD718_*
      t0=$(date +%s%N)
      "$prog" & pid=$!
      # Poll gently: a flood of X connections slows the server being measured.
      for w in $(seq 2000); do
        xdotool search --name "^KD718 \(V3\)$" >/dev/null 2>&1 && break
        kill -0 $pid 2>/dev/null || { echo "program ended before its window appeared" >&2; exit 1; }
        sleep 0.01
      done
      t1=$(date +%s%N)
      times+=($(( (t1 - t0) / 1000000 )))
      sleep 2
      rss=$(awk "/VmRSS/ {print \$2}" /proc/$pid/status)
      kill $pid; wait $pid 2>/dev/null || true
    done
    median=$(printf "%s\n" "${times[@]}" | sort -n | sed -n 3p)
    echo "$median $rss"' _ "$1"
}
read -r tool_ms tool_kb < <(env -u KD718_SIMULATOR bash -c "$(declare -f measure inx); measure $build/KD718.exe")
read -r min_ms min_kb < <(bash -c "$(declare -f measure inx); measure $build/bench/bench_minimal_qt")
echo "start: tool $tool_ms ms, minimal $min_ms ms; rss: tool $tool_kb kB, minimal $min_kb kB" >&2
row "Start to window shown" "KD718.exe $tool_ms ms / minimal Qt $min_ms ms" "$(awk "BEGIN {printf \"%.2f\", $tool_ms / $min_ms}")" "—"
row "Idle memory (RSS)" "KD718.exe $tool_kb kB / minimal Qt $min_kb kB" "$(awk "BEGIN {printf \"%.2f\", $tool_kb / $min_kb}")" "—"

# A 20 MB update download from a loopback server: in-process on both sides,
# the tool's Get into the file against a plain libcurl transfer into a file
# (what curl -o does, without a process start on either side).
if [ -x "$build/bench/bench_download" ]; then
  head -c $((20 * 1024 * 1024)) /dev/urandom > "$work/big.bin"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  (cd "$work" && python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) & server=$!
  until curl -s -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.1; done
  out=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_download" "http://127.0.0.1:$port/big.bin" "$work/t.bin")
  echo "$out" >&2
  kill $server
  cmp -s "$work/big.bin" "$work/t.bin" || echo "download differs!" >&2
  t=$(echo "$out" | awk '{print $2}'); c=$(echo "$out" | awk '{print $4}')
  row "Update download, 20 MB, loopback" "in-process, best of 5: tool's Get $t ms / libcurl easy transfer $c ms" \
      "$(awk "BEGIN {printf \"%.2f\", $t / $c}")" "—"
fi

echo
echo "| figure | measured as | ratio or value | goal |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
