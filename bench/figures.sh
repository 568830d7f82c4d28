#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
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

# Under Xvfb on the xcb platform, whatever QT_QPA_PLATFORM the caller has.
inx() { env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 800x600x24 -noreset" "$@"; }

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

# CPU time of the window, shown with no device, over 5000 ms of its event loop.
if [ -x "$build/bench/bench_wait" ]; then
  out=$(inx "$build/bench/bench_wait")
  echo "$out" >&2
  cpu=$(echo "$out" | awk '{print $2}')
  row "Idle window, 5000 ms" "CPU time spent (in-process window, no device, Xvfb)" "$cpu ms" "< 50 ms"
fi

# The GUI thread during a programming run on a worker (real threads, latency
# 1 ms): the longest it went without handling an event.
if [ -x "$build/bench/bench_gui_gap" ]; then
  out=$(inx "$build/bench/bench_gui_gap")
  echo "$out" >&2
  read -r gap cpu < <(echo "$out" | awk '/^without_state_writer/ {print $3, $5}')
  gapw=$(echo "$out" | awk '/^with_state_writer/ {print $3}')
  row "GUI thread, programming 28668 bytes at latency 1 ms" "in-process (window, worker threads, Xvfb): longest gap between events, GUI-thread CPU $cpu ms in it; $gapw ms with the virtual device's state file written" "$gap ms" "≤ 50 ms"
fi

# The bench window programming eight devices at once against one (in
# process, offscreen, real device workers, latency 1 ms).
if [ -x "$build/bench/bench_station" ]; then
  out=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_station" 8 2)
  echo "$out" >&2
  one=$(echo "$out" | awk '/^station_one_ms/ {print $2}'); many=$(echo "$out" | awk '/^station_many_ms/ {print $2}')
  ratio=$(echo "$out" | awk '/^station_ratio/ {print $2}')
  row "Bench window: 8 devices programmed at once, latency 1 ms" "in-process (bench window, real device workers, offscreen), best of 2: 8 devices $many ms / 1 device $one ms" "$ratio" "≤ 1.05"
fi

# The window's memory over 1000 clock operations and 1000 arrivals of the
# device (in-process, shown under Xvfb, worker threads).
if [ -x "$build/bench/bench_memory" ]; then
  out=$(inx "$build/bench/bench_memory" 1000)
  echo "$out" >&2
  read -r c0 c1 cper < <(echo "$out" | awk '/^clock operations/ {print $5, $8, $10}')
  read -r a0 a1 aper < <(echo "$out" | awk '/^arrivals/ {print $4, $7, $9}')
  row "Memory (RSS), 1000 clock operations" "in-process window (Xvfb, worker threads), after 100 to warm up: $c0 kB before, $c1 kB after" "$cper kB per operation" "flat (within noise)"
  row "Memory (RSS), 1000 arrivals" "the device unplugged and plugged in again, after 100 to warm up: $a0 kB before, $a1 kB after" "$aper kB per arrival" "flat (within noise)"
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

  # schedule check of the largest file it takes, 1 MiB (37449 lines, every
  # one a finding: the same entry as line 1), against the first half of it:
  # a check linear in the lines takes twice the time of the half, less the
  # start of the process (an empty file's check). Whole processes, best of 3
  # (the status is 3: the file has more lines than the device holds).
  python3 -c 'import sys; line = b"05/03/24 3 09:07:45 CH1 ON\r\n"; n = (1 << 20) // len(line)
open(sys.argv[1], "wb").write(line * n); open(sys.argv[2], "wb").write(line * (n // 2)); open(sys.argv[3], "wb").close()' \
    "$st/full.shd" "$st/half.shd" "$st/empty.shd"
  check_ms() { local b=999999 t t0; for i in 1 2 3; do
      t0=$(date +%s%N); "$kd718" --quiet schedule check "$1" >/dev/null 2>&1 || true
      t=$(( ($(date +%s%N) - t0) / 1000000 )); [ "$t" -lt "$b" ] && b=$t; done; echo "$b"; }
  lines=$(wc -l < "$st/full.shd")
  full=$(check_ms "$st/full.shd"); half=$(check_ms "$st/half.shd"); empty=$(check_ms "$st/empty.shd")
  echo "schedule check: 1 MiB ($lines lines) $full ms, half $half ms, empty $empty ms" >&2
  row "kd718 schedule check, 1 MiB file" "whole process, best of 3: $lines lines, each a finding, $full ms; ratio (1 MiB − empty) / (½ MiB − empty), empty file $empty ms" "$(awk "BEGIN {d = $half - $empty; printf \"%.2f\", d > 0 ? ($full - $empty) / d : 0}")" "≈ 2 (linear)"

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

# Start to the first frame on screen, and idle memory, against a minimal Qt
# Widgets program (an empty window of the same size) and against one that
# shows the same text as the tool's first frame (the text costs both the same:
# font configuration, font files, shaping). bench_first_frame watches the
# window through the X server's Damage extension, without polling the server
# while the program starts; RSS after 2 s idle. 11 starts each, the programs
# taking turns in one X server: the best time (on a shared machine others
# only ever add to a start) and the median RSS.
frames() { # programs... -> one line per program: "ms rss_kb"
  inx bash -c '
    ff=$1; shift
    declare -A ms kb
    for i in $(seq 11); do
      for prog in "$@"; do
        rm -f "$XDG_RUNTIME_DIR"/KD718_*
        read -r m k < <("$ff" 2000 "$prog") || { echo "$prog: no first frame" >&2; exit 1; }
        ms[$prog]+="$m "; kb[$prog]+="$k "
      done
    done
    for prog in "$@"; do
      echo "$(printf "%s\n" ${ms[$prog]} | sort -n | head -1) $(printf "%s\n" ${kb[$prog]} | sort -n | sed -n 6p)"
    done' _ "$@"
}
if [ -x "$build/bench/bench_first_frame" ]; then
  { read -r tool_ms tool_kb; read -r min_ms min_kb; read -r text_ms text_kb; } < <(env -u KD718_SIMULATOR \
    bash -c "$(declare -f frames inx); frames $build/bench/bench_first_frame $build/KD718.exe $build/bench/bench_minimal_qt $build/bench/bench_minimal_qt_text")
  echo "first frame: tool $tool_ms ms, minimal $min_ms ms, minimal with text $text_ms ms; rss: $tool_kb, $min_kb, $text_kb kB" >&2
  ratio() { awk "BEGIN {printf \"%.2f\", $1 / $2}"; }
  row "Start to first frame" "best of 11: KD718.exe $tool_ms ms / minimal Qt (empty window) $min_ms ms" "$(ratio "$tool_ms" "$min_ms")" "≤ 1.2"
  row "Start to first frame, same text" "best of 11: KD718.exe $tool_ms ms / minimal Qt showing the same text $text_ms ms" "$(ratio "$tool_ms" "$text_ms")" "—"
  row "Idle memory (RSS)" "median of 11: KD718.exe $tool_kb kB / minimal Qt (empty window) $min_kb kB" "$(ratio "$tool_kb" "$min_kb")" "≤ 1.2"
  row "Idle memory (RSS), same text" "median of 11: KD718.exe $tool_kb kB / minimal Qt showing the same text $text_kb kB" "$(ratio "$tool_kb" "$text_kb")" "—"
fi

# Idle cost: the three programs shown side by side with no device; from 20 s
# after their start (the tool's one version check is at 10 s) the CPU time and
# the number of times their threads were scheduled are summed over 60 s
# (/proc schedstat).
idle() { # programs... -> one line per program: "cpu_us wakeups"
  inx bash -c '
    rm -f "$XDG_RUNTIME_DIR"/KD718_*
    snap() { cat /proc/$1/task/*/schedstat 2>/dev/null | awk "{ns += \$1; n += \$3} END {print ns, n}"; }
    pids=()
    for prog in "$@"; do "$prog" & pids+=($!); done
    sleep 20
    before=(); for pid in "${pids[@]}"; do before+=("$(snap $pid)"); done
    sleep 60
    i=0
    for pid in "${pids[@]}"; do
      read -r ns0 n0 <<< "${before[$i]}"; read -r ns1 n1 < <(snap $pid)
      echo $(( (ns1 - ns0) / 1000 )) $(( n1 - n0 )); i=$((i + 1))
    done
    kill "${pids[@]}"; wait "${pids[@]}" 2>/dev/null || true' _ "$@"
}
{ read -r tool_us tool_wk; read -r min_us min_wk; read -r text_us text_wk; } < <(env -u KD718_SIMULATOR \
  bash -c "$(declare -f idle inx); idle $build/KD718.exe $build/bench/bench_minimal_qt $build/bench/bench_minimal_qt_text")
echo "idle 60 s: tool $tool_us us CPU, $tool_wk wake-ups; minimal $min_us us, $min_wk; minimal with text $text_us us, $text_wk" >&2
ms() { awk "BEGIN {printf \"%.1f\", $1 / 1000}"; }
row "Idle, no device, 60 s" "CPU time, wake-ups (times its threads were scheduled): KD718.exe $(ms "$tool_us") ms, $tool_wk; minimal Qt (empty window) $(ms "$min_us") ms, $min_wk; minimal Qt showing the same text $(ms "$text_us") ms, $text_wk" "$(ms "$tool_us") ms, $tool_wk wake-ups" "no more than a Qt window showing the same"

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
