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

# The GUI thread during a programming run on a worker (real threads, latency
# 1 ms): the longest it went without handling an event.
if [ -x "$build/bench/bench_gui_gap" ]; then
  out=$(inx "$build/bench/bench_gui_gap")
  echo "$out" >&2
  read -r gap cpu < <(echo "$out" | awk '/^without_state_writer/ {print $3, $5}')
  gapw=$(echo "$out" | awk '/^with_state_writer/ {print $3}')
  row "GUI thread, programming 28668 bytes at latency 1 ms" "in-process (window, worker threads, Xvfb): longest gap between events, GUI-thread CPU $cpu ms in it; $gapw ms with the virtual device's state file written" "$gap ms" "≤ 50 ms"
fi

# kd718 as whole processes on virtual KD718s: flash against its floor, info
# against a minimal QtCore program, and a station of four devices against one.
kd718=$build/kd718
if [ -x "$kd718" ]; then
  st=$work/station; mkdir -p "$st"
  head -c 28668 /dev/urandom > "$st/fw.cbin"
  ms_of() { local t0; t0=$(date +%s%N); "$@" >/dev/null || echo "failed: $*" >&2; echo $(( ($(date +%s%N) - t0) / 1000000 )); }

  # One device already in its bootloader, back in its application after a
  # switch of 0 ms: best of two.
  best=999999
  for i in 1 2; do
    printf '{"mode": "boot", "latency_ms": 1, "switch_ms": 0}\n' > "$st/one.json"
    t=$(KD718_SIMULATOR=$st/one.json ms_of "$kd718" --quiet flash "$st/fw.cbin"); [ "$t" -lt "$best" ] && best=$t
  done
  echo "kd718 flash: $best ms" >&2
  row "kd718 flash 28668 bytes, latency 1 ms" "whole process (device in its bootloader, switch 0 ms), best of 2: $best ms / (7840 × 2 × 1 ms + 3000 ms)" "$(awk "BEGIN {printf \"%.4f\", $best / 18680}")" "≤ 1.02"

  # kd718 info (the virtual device, latency 0) against a program that only
  # starts QtCore, turns its event loop once and ends: medians of 30 runs.
  if command -v hyperfine >/dev/null && [ -x "$build/bench/bench_minimal_qtcore" ]; then
    printf '{"mode": "app"}\n' > "$st/info.json"
    KD718_SIMULATOR=$st/info.json hyperfine -N --warmup 3 --runs 30 --export-json "$st/info-times.json" \
      "$kd718 info" "$build/bench/bench_minimal_qtcore" >&2
    read -r info_ms core_ms < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.1f" % (x["median"] * 1000) for x in r))' "$st/info-times.json")
    row "kd718 info" "whole process: kd718 $info_ms ms / minimal QtCore $core_ms ms (medians)" "$(awk "BEGIN {printf \"%.2f\", $info_ms / $core_ms}")" "≤ 1.5"
  fi

  # A station: four devices at once against one, each from its application
  # through its bootloader (switch 300 ms) and back; best of two, alternated.
  for n in 1 4; do
    mkdir -p "$st/dev$n"
    for i in $(seq "$n"); do printf '{"id": %d, "latency_ms": 1}\n' $((400 + i)) > "$st/dev$n/kd$i.json"; done
  done
  one=999999; four=999999
  for i in 1 2; do
    t=$(KD718_SIMULATOR=$st/dev1 ms_of "$kd718" --all --quiet flash "$st/fw.cbin"); [ "$t" -lt "$one" ] && one=$t
    t=$(KD718_SIMULATOR=$st/dev4 ms_of "$kd718" --all --quiet flash "$st/fw.cbin"); [ "$t" -lt "$four" ] && four=$t
  done
  echo "station: 1 device $one ms, 4 devices $four ms" >&2
  row "Station: kd718 --all flash, 4 devices, latency 1 ms" "whole process, best of 2: 4 devices $four ms / 1 device $one ms" "$(awk "BEGIN {printf \"%.3f\", $four / $one}")" "≤ 1.1"
fi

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
