#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs whole programs in turns and prints, per program, the best and the
median wall time and the median CPU time (user + system) of its runs:
  interleave.py ROUNDS 'prog args' 'prog args' ...   ->  "best_ms median_ms cpu_ms" per line
The programs take turns round by round, so that a change of the machine's load
hits them alike; each run's output goes to /dev/null. A run that fails ends
the measurement with status 1."""
import os
import shlex
import statistics
import sys
import time


def run(argv):
    devnull = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return wall, (usage.ru_utime + usage.ru_stime) * 1000


def main():
    rounds = int(sys.argv[1])
    programs = [shlex.split(p) for p in sys.argv[2:]]
    walls = [[] for _ in programs]
    cpus = [[] for _ in programs]
    for _ in range(2):  # warm the page cache
        for p in programs:
            run(p)
    for _ in range(rounds):
        for i, p in enumerate(programs):
            wall, cpu = run(p)
            walls[i].append(wall)
            cpus[i].append(cpu)
    for w, c in zip(walls, cpus):
        print("%.2f %.2f %.2f" % (min(w), statistics.median(w), statistics.median(c)))


if __name__ == "__main__":
    main()
