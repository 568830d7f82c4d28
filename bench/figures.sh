#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the tool's figures in one run and prints them as a Markdown table
# of ratios (lower is better; 1.00 = as fast as the floor or the baseline).
#   bench/figures.sh            (builds into build-bench/, runs under Xvfb)
#   JOBS=4 bench/figures.sh     (build jobs; the default is one per core)
# Each row is one ratio against its floor or baseline, measured in this run;
# where programs are compared they take turns, and the best and the median
# are given. The machine's load average is noted with every row, since on a
# shared machine others only ever add to a time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/install-deps.sh >/dev/null
build=$top/build-bench
# The window's one version check goes to a server on loopback that this
# script runs while the idle window is measured (a build with the placeholder
# server never checks).
update_port=47318
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKD718_SANITIZE=OFF -DKD718_TESTS=ON -DKD718_BENCH=ON \
  -DKD718_UPDATE_SERVER="http://127.0.0.1:$update_port" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null
work=$(mktemp -d)
# The session's runtime folder (the single-instance marker's) is a tmpfs in a
# desktop session (/run/user/UID): so it is here where the machine has one.
# On a disk's file system making and removing the marker alone costs a
# short command some 0.4 ms more.
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && run=$(mktemp -d -p /dev/shm kd718-run.XXXXXX 2>/dev/null); then
  :
else
  run=$work/run; mkdir "$run"
fi
chmod 700 "$run"
trap 'rm -rf "$work" "$run"' EXIT
export XDG_RUNTIME_DIR=$run
rows=()
# The 1-minute load average while a row was measured, with the number of cores.
cores=$(nproc)
load() { cut -d' ' -f1 /proc/loadavg; }
row() { rows+=("| $1 | $2 | $3 | $4 | $(load) |"); }

# Under Xvfb on the xcb platform, whatever QT_QPA_PLATFORM the caller has.
inx() { env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 800x600x24 -noreset" "$@"; }

# Programming a 28668-byte image against its floor, on the device's worker
# as the programs run it: best and median of 3 at latency 1 ms.
if [ -x "$build/bench/bench_programming" ]; then
  out=$(inx "$build/bench/bench_programming")
  echo "$out" >&2
  field() { echo "$out" | awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}' | head -1; }
  row "Programming 28668 bytes, latency 1 ms" "in-process window, worker thread: wall time / (7840 × 2 × 1 ms + 3000 ms), best of 3 (median $(field median_ratio))" "$(field ratio)" "≤ 1.005"
  row "Programming, latency 0" "tool's own µs per transaction (best of 3)" "$(field us_per_transaction) µs" "—"
fi

# Schedule read and write against their floor: 7 rounds, reads and writes
# taking turns.
out=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_schedule" 1 7)
echo "$out" >&2
sched() { echo "$out" | awk -v n="$1" -v k="$2" '$1 == n {for (i = 2; i < NF; i++) if ($i == k) print $(i + 1)}'; }
row "Schedule read, latency 1 ms" "in-process window, worker thread: wall time / (240 × 2 × 1 ms), best of 7 (median $(sched schedule_read median_ratio))" "$(sched schedule_read best_ratio)" "—"
row "Schedule write, latency 1 ms" "in-process window, worker thread: wall time / (240 × 2 × 1 ms + 240 × 2 ms), best of 7 (median $(sched schedule_write median_ratio))" "$(sched schedule_write best_ratio)" "≤ 1.02"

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

# The station log on the bench window's GUI thread (in process): a line
# appended and synced to the disk (200 of them, in the build folder's file
# system), and the last 50 visits read back from a log of 100000 lines.
out=$("$build/bench/bench_station_log" "$build")
echo "$out" >&2
logf() { echo "$out" | awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}'; }
row "Station log, one line appended and synced" "in-process (GUI thread), 200 lines: median; longest $(logf append_sync_max_us) µs" "$(logf append_sync_median_us) µs" "≤ 50 ms (the GUI gap's goal)"
row "Station log, last 50 visits of 100000 lines" "in-process, $(logf file_bytes) bytes, best of 5: read from the file's end" "$(logf read_last_50_ms) ms" "≤ 50 ms"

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

  # The same flash with and without a trace recorded, taking turns: what
  # recording adds to a run (best of 3 each).
  plain=999999; recorded=999999
  for i in 1 2 3; do
    printf '{"mode": "boot", "latency_ms": 1, "switch_ms": 0}\n' > "$st/one.json"
    t=$(KD718_SIMULATOR=$st/one.json ms_of "$kd718" --quiet flash "$st/fw.cbin"); [ "$t" -lt "$plain" ] && plain=$t
    printf '{"mode": "boot", "latency_ms": 1, "switch_ms": 0}\n' > "$st/one.json"
    rm -f "$st/t.jsonl"
    t=$(KD718_SIMULATOR=$st/one.json ms_of "$kd718" --quiet --record "$st/t.jsonl" flash "$st/fw.cbin"); [ "$t" -lt "$recorded" ] && recorded=$t
  done
  echo "kd718 flash recorded: $recorded ms, not recorded: $plain ms" >&2
  row "kd718 flash recorded (--record t.jsonl)" "whole process, best of 3 each taking turns: $recorded ms / $plain ms without recording" "$(awk "BEGIN {printf \"%.4f\", $recorded / $plain}")" "≤ 1.003"

  # kd718 info and list (the virtual device, latency 0) against a program that
  # only starts QtCore, turns its event loop once and ends: 200 rounds, the
  # three programs taking turns; wall and CPU times, and where valgrind is
  # there the instructions of one run of each (callgrind), which the machine's
  # load does not change.
  if [ -x "$build/bench/bench_minimal_qtcore" ]; then
    printf '{"mode": "app"}\n' > "$st/info.json"
    { read -r info_best info_med info_cpu; read -r list_best list_med list_cpu; read -r core_best core_med core_cpu; } < <(
      KD718_SIMULATOR=$st/info.json python3 "$top/bench/interleave.py" 200 "$kd718 info" "$kd718 list" "$build/bench/bench_minimal_qtcore")
    r() { awk "BEGIN {printf \"%.2f\", $1 / $2}"; }
    row "kd718 info" "whole process, 200 runs each taking turns: best $info_best ms / minimal QtCore $core_best ms (medians $(r "$info_med" "$core_med"), CPU medians $(r "$info_cpu" "$core_cpu"))" "$(r "$info_best" "$core_best")" "≤ 1.2"
    row "kd718 list" "likewise: best $list_best ms / $core_best ms (medians $(r "$list_med" "$core_med"), CPU medians $(r "$list_cpu" "$core_cpu"))" "$(r "$list_best" "$core_best")" "≤ 1.2"
    if command -v valgrind >/dev/null; then
      ir() { KD718_SIMULATOR=$st/info.json valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ {print $NF}'; }
      ir_info=$(ir "$kd718" info); ir_list=$(ir "$kd718" list); ir_core=$(ir "$build/bench/bench_minimal_qtcore")
      row "kd718 info, list: instructions" "callgrind, one run each (the dynamic loader included): info $ir_info, list $ir_list / minimal QtCore $ir_core" "$(r "$ir_info" "$ir_core"), $(r "$ir_list" "$ir_core")" "≤ 1.2"
    fi
  fi

  # schedule check of the largest file it takes, 1 MiB (37449 lines, every
  # one a finding: the same entry as line 1), against the first half of it:
  # a check linear in the lines takes twice the time of the half, less the
  # start of the process (an empty file's check). Whole processes, best of 5
  # (the status is 3: the file has more lines than the device holds).
  python3 -c 'import sys; line = b"05/03/24 3 09:07:45 CH1 ON\r\n"; n = (1 << 20) // len(line)
open(sys.argv[1], "wb").write(line * n); open(sys.argv[2], "wb").write(line * (n // 2)); open(sys.argv[3], "wb").close()' \
    "$st/full.shd" "$st/half.shd" "$st/empty.shd"
  check_ms() { local t0; t0=$(date +%s%N); "$kd718" --quiet schedule check "$1" >/dev/null 2>&1 || true
      echo $(( ($(date +%s%N) - t0) / 1000000 )); }
  lines=$(wc -l < "$st/full.shd")
  full=999999; half=999999; empty=999999
  for i in 1 2 3 4 5; do # taking turns: a slow moment of the machine does not fall on one file's runs
    t=$(check_ms "$st/full.shd"); [ "$t" -lt "$full" ] && full=$t
    t=$(check_ms "$st/half.shd"); [ "$t" -lt "$half" ] && half=$t
    t=$(check_ms "$st/empty.shd"); [ "$t" -lt "$empty" ] && empty=$t
  done
  echo "schedule check: 1 MiB ($lines lines) $full ms, half $half ms, empty $empty ms" >&2
  lin() { awk "BEGIN {d = $2 - $3; printf \"%.2f\", (d > 0 ? ($1 - $3) / d : 0)}"; }
  # The wall time of this virtual machine's runs swings by half from one run
  # to the next; the instructions (callgrind) do not.
  ir_note=""; ir_ratio=""
  if command -v valgrind >/dev/null; then
    irc() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$kd718" --quiet schedule check "$1" 2>&1 >/dev/null | awk '/Collected/ {print $NF}'; }
    ir_full=$(irc "$st/full.shd"); ir_half=$(irc "$st/half.shd"); ir_empty=$(irc "$st/empty.shd")
    ir_note="; instructions (callgrind) $ir_full, $ir_half, $ir_empty"; ir_ratio="$(lin "$ir_full" "$ir_half" "$ir_empty") by instructions, "
  fi
  row "kd718 schedule check, 1 MiB file" "whole process, best of 5 taking turns: $lines lines, each a finding, $full ms; ratio (1 MiB − empty) / (½ MiB − empty), half $half ms, empty file $empty ms$ir_note" "${ir_ratio}$(lin "$full" "$half" "$empty") by wall time" "≈ 2 (linear)"

  # A station: 128 devices at once against one, each from its application
  # through its bootloader (switch 300 ms) and back; best of two, alternated.
  for n in 1 128; do mkdir -p "$st/dev$n"; done
  devices() { rm -f "$st/dev$1"/*; for i in $(seq "$1"); do printf '{"id": %d, "latency_ms": 1}\n' $((400 + i)) > "$st/dev$1/kd$i.json"; done; }
  one=999999; many=999999
  for i in 1 2; do
    devices 1; t=$(KD718_SIMULATOR=$st/dev1 ms_of "$kd718" --all --quiet flash "$st/fw.cbin"); [ "$t" -lt "$one" ] && one=$t
    devices 128; t=$(KD718_SIMULATOR=$st/dev128 ms_of "$kd718" --all --quiet flash "$st/fw.cbin"); [ "$t" -lt "$many" ] && many=$t
  done
  echo "station: 1 device $one ms, 128 devices $many ms" >&2
  row "Station: kd718 --all flash, 128 devices, latency 1 ms" "whole process, best of 2: 128 devices $many ms / 1 device $one ms (state files written)" "$(awk "BEGIN {printf \"%.3f\", $many / $one}")" "≤ 1.01"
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
    rss() { awk "/^VmRSS/ {print \$2}" /proc/$1/status; }
    pids=()
    for prog in "$@"; do "$prog" & pids+=($!); done
    sleep 5
    early=(); for pid in "${pids[@]}"; do early+=("$(rss $pid)"); done
    sleep 15
    before=(); for pid in "${pids[@]}"; do before+=("$(snap $pid)"); done
    sleep 60
    i=0
    for pid in "${pids[@]}"; do
      read -r ns0 n0 <<< "${before[$i]}"; read -r ns1 n1 < <(snap $pid)
      echo $(( (ns1 - ns0) / 1000 )) $(( n1 - n0 )) "${early[$i]}" "$(rss $pid)"; i=$((i + 1))
    done
    kill "${pids[@]}"; wait "${pids[@]}" 2>/dev/null || true' _ "$@"
}
# The version document of a version no newer than the tool's: the check ends
# with nothing offered.
mkdir -p "$work/server/KD718"
printf 'KD718\r\n1\r\n00000000\r\nan older version\r\n' > "$work/server/KD718/version"
python3 -m http.server "$update_port" --bind 127.0.0.1 --directory "$work/server" >/dev/null 2>&1 & update_server=$!
{ read -r tool_us tool_wk tool_rss5 tool_rss80; read -r min_us min_wk _; read -r text_us text_wk _; } < <(env -u KD718_SIMULATOR \
  bash -c "$(declare -f idle inx); idle $build/KD718.exe $build/bench/bench_minimal_qt $build/bench/bench_minimal_qt_text")
kill $update_server; wait $update_server 2>/dev/null || true
echo "idle 60 s: tool $tool_us us CPU, $tool_wk wake-ups; minimal $min_us us, $min_wk; minimal with text $text_us us, $text_wk" >&2
ms() { awk "BEGIN {printf \"%.1f\", $1 / 1000}"; }
row "Memory (RSS) after the version check" "the window with no device, 5 s after its start (before its check at 10 s) $tool_rss5 kB, 80 s after it $tool_rss80 kB (its check made in a child process of its own, answered by a loopback server)" "$(( tool_rss80 - tool_rss5 )) kB" "no more than a few hundred kB"
row "Idle, no device, 60 s" "CPU time, wake-ups (times its threads were scheduled): KD718.exe $(ms "$tool_us") ms, $tool_wk; minimal Qt (empty window) $(ms "$min_us") ms, $min_wk; minimal Qt showing the same text $(ms "$text_us") ms, $text_wk" "$(ms "$tool_us") ms, $tool_wk wake-ups" "no more than a Qt window showing the same"

# A 20 MB update download from a loopback server: in-process on both sides,
# the tool's Get into the file against a plain libcurl transfer into a file
# (what curl -o does, without a process start on either side); and the same
# Get made as the window makes it, in a child process of its own.
if [ -x "$build/bench/bench_download" ]; then
  head -c $((20 * 1024 * 1024)) /dev/urandom > "$work/big.bin"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  (cd "$work" && python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) & server=$!
  until curl -s -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.1; done
  out=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_download" "http://127.0.0.1:$port/big.bin" "$work/t.bin")
  echo "$out" >&2
  kill $server
  cmp -s "$work/big.bin" "$work/t.bin" || echo "download differs!" >&2
  t=$(echo "$out" | awk '{print $2}'); c=$(echo "$out" | awk '{print $4}'); k=$(echo "$out" | awk '{print $6}')
  row "Update download, 20 MB, loopback" "in-process, best of 5: tool's Get $t ms / libcurl easy transfer $c ms" \
      "$(awk "BEGIN {printf \"%.2f\", $t / $c}")" "—"
  row "Update download, 20 MB, through the window's child process" "best of 5: the same Get in a child process, the body through a pipe, the child's start included, $k ms / libcurl easy transfer in-process $c ms" \
      "$(awk "BEGIN {printf \"%.2f\", $k / $c}")" "—"
fi

echo
echo "$cores cores; load average (1 minute) given with each row."
echo
echo "| figure | measured as | ratio or value | goal | load |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
